# Two commands do all the set-up on a fresh Debian machine:
#   make run    builds and starts the client in this terminal
#   make test   builds and runs every test (unit and end-to-end) once plain and once under
#               AddressSanitizer and UndefinedBehaviorSanitizer, then replays each fuzz target
#               over its corpus for a bounded number of runs
#   make fuzz   runs each fuzz target for longer (FUZZ_RUNS runs or FUZZ_SECONDS each)
#   make demo   the client against a private IRC server and a bot on 127.0.0.1
#   make install, make uninstall   the binary, the manual page and the desktop file (PREFIX, DESTDIR)
#   make deb    the Debian package, build-deb/halvane_<version>_<arch>.deb (DEB_BUILD)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++-14
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_REPLAY_RUNS ?= 20000
FUZZ_REPLAY_SECONDS ?= 60
FUZZ_RUNS ?= 1000000
FUZZ_SECONDS ?= 300
DEB_BUILD ?= build-deb

.PHONY: run test build sanitize-build fuzz-build fuzz clean

run:
	@scripts/ensure-deps.sh build
	cmake -S . -B $(BUILD) -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target halvane
	./$(BUILD)/halvane

build:
	@scripts/ensure-deps.sh test
	cmake -S . -B $(BUILD) -DHALVANE_TESTS=ON -DHALVANE_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

sanitize-build:
	@scripts/ensure-deps.sh test
	cmake -S . -B $(SANITIZE_BUILD) -DHALVANE_TESTS=ON -DHALVANE_WERROR=ON -DHALVANE_BENCH=OFF \
	  -DHALVANE_SANITIZE=ON >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

fuzz-build:
	@scripts/ensure-deps.sh test
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DHALVANE_FUZZ=ON \
	  -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF -DHALVANE_WERROR=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every part runs even when an earlier one failed; the status says whether all passed.
test: build sanitize-build fuzz-build
	@status=0; \
	echo "== unit and end-to-end tests, plain build"; \
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || status=1; \
	echo "== unit and end-to-end tests, AddressSanitizer and UndefinedBehaviorSanitizer"; \
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) || status=1; \
	echo "== fuzz targets over their corpora, $(FUZZ_REPLAY_RUNS) runs each"; \
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_REPLAY_RUNS) $(FUZZ_REPLAY_SECONDS) || status=1; \
	exit $$status

fuzz: fuzz-build
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_RUNS) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)

# Installing: the binary to $(PREFIX)/bin and the manual page to $(PREFIX)/share/man/man1,
# and the desktop file that opens irc:// links to $(PREFIX)/share/applications, under
# $(DESTDIR) when it is set (for packaging). `make uninstall` removes them.
PREFIX ?= /usr/local
BINDIR ?= $(PREFIX)/bin
MANDIR ?= $(PREFIX)/share/man

# Builds the client alone; a build directory that exists keeps the options it was made with.
BUILD_CLIENT = { test -f $(BUILD)/CMakeCache.txt || \
	cmake -S . -B $(BUILD) -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF >/dev/null; } && \
	cmake --build $(BUILD) -j $(JOBS) --target halvane

.PHONY: install uninstall demo deb

install:
	@scripts/ensure-deps.sh build
	@$(BUILD_CLIENT)
	install -d $(DESTDIR)$(BINDIR) $(DESTDIR)$(MANDIR)/man1
	install -m 755 $(BUILD)/halvane $(DESTDIR)$(BINDIR)/halvane
	install -m 644 halvane.1 $(DESTDIR)$(MANDIR)/man1/halvane.1
	install -d $(DESTDIR)$(PREFIX)/share/applications
	install -m 644 halvane.desktop $(DESTDIR)$(PREFIX)/share/applications/halvane.desktop

uninstall:
	rm -f $(DESTDIR)$(BINDIR)/halvane $(DESTDIR)$(MANDIR)/man1/halvane.1
	rm -f $(DESTDIR)$(PREFIX)/share/applications/halvane.desktop

# The Debian package: the client built in $(DEB_BUILD)/client with Debian's hardening flags,
# installed into $(DEB_BUILD)/root, and packed there by packaging/build-deb.sh.
deb:
	@scripts/ensure-deps.sh deb
	rm -rf $(DEB_BUILD)/root
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all && \
	CXXFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	$(MAKE) --no-print-directory install BUILD=$(DEB_BUILD)/client DESTDIR=$(DEB_BUILD)/root PREFIX=/usr
	packaging/build-deb.sh $(DEB_BUILD)

# A private IRC server on 127.0.0.1, a bot that chats and offers a file, and the client in
# this terminal; everything it starts is stopped when the client ends.
demo:
	@scripts/ensure-deps.sh demo
	@$(BUILD_CLIENT)
	/usr/bin/python3 scripts/demo.py --client $(BUILD)/halvane
