// The people the user ignores: masks nick!user@host with * and ?, kept in IGNORE.INI, and the
// check that every PRIVMSG, NOTICE and INVITE goes through before anything is shown,
// answered or logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace irc {

class Message;

// IGNORE.INI is read whole; a larger file is read in part and never written.
inline constexpr std::size_t kMaxIgnoreFileBytes = 1024 * 1024;

// The mask a typed word stands for: a bare nickname is nick!*@*, a word without "!" but with
// "@" is *!user@host, and one without "@" gets "@*".
std::string IgnoreMask(std::string_view word);
// True when `mask` (with * for any run of bytes, ? for any one) matches nick!user@host, the
// letters compared as the server's case mapping compares names.
bool MaskMatches(std::string_view mask, std::string_view nick, std::string_view user, std::string_view host);

// Reads IGNORE.INI, one mask a line; the user is told when it cannot be read.
void LoadIgnoreList();
// The masks in the order they were added.
const std::vector<std::string>& IgnoredMasks();
// Adds or removes a mask (as IgnoreMask gave it) and saves IGNORE.INI; false when the list
// already held it (for Add) or did not (for Remove). A failed save is shown.
bool AddIgnoredMask(const std::string& mask);
bool RemoveIgnoredMask(const std::string& mask);

// True when the sender of `message` matches an ignored mask. Every PRIVMSG asks, so the
// usual case, no mask at all, is answered at once.
bool SenderIgnored(const Message& message);

// Empties the list as a fresh process has it.
void ForgetIgnoreList();

}  // namespace irc
