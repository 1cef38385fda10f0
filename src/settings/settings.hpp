// Settings: HALVANE.INI, SERVERS.INI, NETWORKS.INI and STS.INI.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace settings {

inline constexpr const char* kSettingsFile = "HALVANE.INI";
// The question of the yes/no box that offers to save the settings (the wizard and shutdown).
inline constexpr const char* kSaveQuestion = "Would you like to save the current configuration?";
// The nickname that an empty first line of HALVANE.INI loads as.
inline constexpr const char* kFallbackNickname = "Halvane_User";

// The six switches, numbered as in the Options menu.
enum Option : int {
  kAutoRejoin = 1,
  kBeeps = 2,
  kDecodeColours = 3,
  kLogToFile = 4,
  kTimestamps = 5,
  kNotifyPing = 6,
};
inline constexpr int kOptionCount = 6;

struct Settings {
  std::string Nickname;
  std::string UserLine;
  int16_t TcpdrvVector = 0;
  std::string LogFileName;
  // Options[1] to Options[6]; Options[0] is unused. 1 is on, 0 is off.
  std::array<int16_t, kOptionCount + 1> Options{0, 0, 1, 1, 0, 0, 1};
};
extern Settings Config;

// A switch is on only when it holds 1.
inline bool OptionOn(int option) { return Config.Options[option] == 1; }
// Gives the screen the switches and the log file's name it follows; called whenever they
// change (LoadConfiguration calls it itself).
void HandOptionsToScreen();

// True, with the line that says so, when the file is there but is no regular file: it is then
// neither read nor written.
bool IrregularFile(const char* fileName);
// True when the file is not empty. Creates it empty when it does not exist.
bool FilePresent(const std::string& fileName);
void LoadConfiguration();
// Writes the settings held in memory to HALVANE.INI. False (with the reason) when it failed;
// the old file is then left as it was.
bool SaveConfiguration(std::string* failureReason = nullptr);

// The line shown instead of a save's success line when the save failed.
std::string SaveFailedLine(const std::string& reason);

// Why a save is refused when a value it would write holds CR, LF or NUL: each value is a line
// of its file, and such a byte would end it early and make the rest a line of its own.
inline constexpr std::string_view kLineBreakInValue = "a setting holds a line break or NUL byte.";
bool HoldsLineBreakOrNul(std::string_view value);

// Writes a file of the current directory whole or not at all: `writeContent` fills a
// temporary file beside it (given its descriptor; false with errno set when it failed), which
// then takes the file's place in one rename. False (with the reason) when anything failed; the
// old file is then left as it was.
bool ReplaceFile(const char* fileName, const std::function<bool(int fd)>& writeContent,
                 std::string* failureReason);

// A 16-bit value as upper-case hexadecimal digits of its bit pattern, without leading zeros
// (0x61 gives "61", 0 gives "0", -1 gives "FFFF").
std::string HexDigits(int16_t value);

// A number as HALVANE.INI holds it, read from the start of `text`: leading blanks skipped,
// then "&H" or "&h" and hexadecimal digits, or a decimal number; the characters up to the
// next blank, comma or line end (CR) make the number. The value is cut to its low 16 bits.
struct NumberReading {
  int16_t value = 0;       // what the digits at the start give (0 when there are none)
  bool wellFormed = false;  // every character of the number belongs to it, with at least one digit
  std::size_t consumed = 0;  // bytes taken, including the separator that ends the field
};
NumberReading ReadNumber(std::string_view text);

// ---- Server list (SERVERS.INI) ---------------------------------------------------------

inline constexpr const char* kServersFile = "SERVERS.INI";
inline constexpr int kServerSlots = 50;

struct ServerEntry {
  std::string description;
  std::string address;
};

struct ServerListState {
  // Slots 1 to kServerSlots; slot 0 is unused. Entries 1 to ServerCount are in use.
  std::array<ServerEntry, kServerSlots + 1> ServerList;
  int ServerCount = 0;
  // The lines that followed the last slot's entry in a file of more than kServerSlots
  // entries, each as far as it was read: every save writes them after the list, so nothing
  // the list cannot hold is lost.
  std::vector<std::string> KeptLines;
};
extern ServerListState Servers;

void LoadServerList();
// Writes the list to SERVERS.INI whole or not at all; a failure is shown in the message window.
bool SaveServerList();

// ---- Per-network settings (NETWORKS.INI) and strict-transport policies (STS.INI) ----------

inline constexpr const char* kNetworksFile = "NETWORKS.INI";
inline constexpr const char* kStsFile = "STS.INI";
// The masks of the people the user ignores, one a line.
inline constexpr const char* kIgnoreFile = "IGNORE.INI";
// The section whose keys every network starts from.
inline constexpr std::string_view kDefaultSection = "*";
inline constexpr std::size_t kFingerprintBytes = 32;  // SHA-256

enum class SaslMechanism { None, Plain, External, ScramSha256, EcdsaNist256pChallenge };

// A line of NETWORKS.INI that was skipped, and why.
struct NetworksProblem {
  int line = 0;
  std::string reason;
};

// The keys of a section, in the order the file's reader numbers them.
inline constexpr std::size_t kNetworkKeyCount = 22;

// One network's settings, the values as the file's bytes (UTF-8, sent as they are).
struct NetworkSettings {
  SaslMechanism sasl = SaslMechanism::None;
  std::string account;
  std::string password;
  std::string certificate;  // PEM file with the client certificate and its key
  std::string ecdsaKey;     // PEM file with a P-256 private key
  std::string fingerprint;  // the server certificate's SHA-256, kFingerprintBytes, or empty
  std::string serverPassword;
  std::string join;         // channels separated by commas, or empty
  bool reconnect = true;
  int sendBurst = 5;
  int sendIntervalMs = 2000;
  // A log-in that cannot happen ends the connection instead of registering without it.
  bool saslRequired = false;
  // The SOCKS5 proxy every connection to the network goes through (`proxy =
  // socks5://host:port`; an IPv6 host in brackets); no host: none. The user name and password
  // are offered to it when a user name is set.
  std::string proxyHost;
  uint16_t proxyPort = 0;
  std::string proxyUser;
  std::string proxyPassword;
  // The nickname tried first when the server refuses the user's own at the first NICK.
  std::string altNick;
  // The QUIT reason when the user gives none; empty: one of the canned ones.
  std::string quitMessage;
  // `wrap = words` (the default) or `wrap = cells`, read in [*] only: see
  // screen::ScreenOptions::wrapAtBlanks.
  bool wrapAtBlanks = true;
  // File transfers, read from the [*] section: the folder received files go to (empty: the
  // working directory), whether they keep the upper-case 8.3 names of old (`dcc_names =
  // dos`), the ports to listen on (`dcc_ports = 50000-50100`; 0 to 0: any free port) and the
  // address to give peers (empty: the server connection's local address).
  std::string dccFolder;
  bool dccDosNames = false;
  uint16_t dccPortLow = 0;
  uint16_t dccPortHigh = 0;
  std::string dccAddress;
  // For each key, the line that was skipped in its place (line 0: none) when the connection
  // cannot do without it: any `fingerprint`, `certificate` or `proxy` line that cannot be read, and a
  // `sasl`, `account`, `password` or `ecdsa_key` line that holds a NUL, CR or LF.
  std::array<NetworksProblem, kNetworkKeyCount> skipped{};

  // The skipped pin, client certificate or proxy line that keeps every connection from being made.
  const NetworksProblem* UnreadableCertificateLine() const;
  // The skipped line the mechanism set would need; the log-in is then not tried.
  const NetworksProblem* SkippedLoginLine() const;
};

// What NETWORKS.INI was when it was last looked at, to tell when it has changed.
struct NetworksFileStamp {
  bool present = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t mode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const NetworksFileStamp&) const = default;
};

struct NetworksState {
  struct Section {
    std::string name;
    NetworkSettings values;
    uint32_t given = 0;  // a bit for each key the section sets
  };
  std::vector<Section> Sections;  // in file order; a name seen twice adds to its section
  NetworksFileStamp Stamp;        // the file the sections were read from; not present: none
  std::vector<NetworksProblem> ShownProblems;  // the problem lines shown for the file so far
  bool ReadableWarned = false;
};
extern NetworksState Networks;

// Reads the text of NETWORKS.INI into `into`; every line that cannot be read is skipped and
// reported in `problems`.
void ParseNetworks(std::string_view text, NetworksState& into, std::vector<NetworksProblem>& problems);
// Reads NETWORKS.INI at start-up and again before every connection, when it has changed since
// it was last read: its problem lines are shown as they first appear, and a warning when others
// may read it. A file that is gone takes its settings with it; one that cannot be read leaves
// the settings as they were.
void LoadNetworks();
// The settings of the network named `host` as typed after /SERVER, reached on `port`: the [*]
// section's keys, overridden key by key by the host's own section, and those by a section for
// the host and port ([host:port], [[::1]:6697] for an IPv6 address). Names are compared
// without regard to case; port 0 takes no section of a port.
NetworkSettings NetworkFor(std::string_view host, uint16_t port = 0);

// A remembered strict-transport policy: connect to the host with TLS on `port` until `expiry`
// (seconds since 1970 UTC).
struct StsPolicy {
  std::string host;
  uint16_t port = 0;
  int64_t expiry = 0;
};
struct StsState {
  std::vector<StsPolicy> Policies;
  bool Loaded = false;  // STS.INI has been read this run
  // STS.INI could not be read whole (larger than kMaxStsBytes, not a regular file, a read
  // error): it is never written, and the policies learnt hold until the client ends.
  bool ReadInPart = false;
  bool ReadInPartNoted = false;
};
extern StsState Sts;

// The most of STS.INI that is read.
inline constexpr std::size_t kMaxStsBytes = 16 * 1024 * 1024;

// Reads the lines of STS.INI; a line that cannot be read is left out.
std::vector<StsPolicy> ParseSts(std::string_view text);
// The policy in force for `host` at `now` (seconds since 1970), read from STS.INI at first use.
std::optional<StsPolicy> StsPolicyFor(std::string_view host, int64_t now);
// The port of the policy STS.INI holds for `host`, in force or not; 0 when it holds none.
uint16_t StsPortFor(std::string_view host);
// Remembers (or, with a duration of 0, forgets) the policy of `host` and saves STS.INI
// whole; false with the reason when the save failed.
bool RememberSts(std::string_view host, uint16_t port, int64_t expiry, std::string* failureReason = nullptr);

// Puts the settings and the server list back as a fresh process has them, closing the file of
// the list's tail when one is open.
void ResetState();

}  // namespace settings
