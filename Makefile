# Two commands do all the set-up on a fresh Debian machine:
#   make run    builds and starts the client in this terminal
#   make test   builds and runs every test (unit and end-to-end)
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test build clean

run:
	@scripts/ensure-deps.sh build
	cmake -S . -B $(BUILD) -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target halvane
	./$(BUILD)/halvane

build:
	@scripts/ensure-deps.sh test
	cmake -S . -B $(BUILD) -DHALVANE_TESTS=ON -DHALVANE_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# Installing: the binary to $(PREFIX)/bin and the manual page to $(PREFIX)/share/man/man1,
# under $(DESTDIR) when it is set (for packaging). `make uninstall` removes both.
PREFIX ?= /usr/local
BINDIR ?= $(PREFIX)/bin
MANDIR ?= $(PREFIX)/share/man

# Builds the client alone; a build directory that exists keeps the options it was made with.
BUILD_CLIENT = { test -f $(BUILD)/CMakeCache.txt || \
	cmake -S . -B $(BUILD) -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF >/dev/null; } && \
	cmake --build $(BUILD) -j $(JOBS) --target halvane

.PHONY: install uninstall demo

install:
	@scripts/ensure-deps.sh build
	@$(BUILD_CLIENT)
	install -d $(DESTDIR)$(BINDIR) $(DESTDIR)$(MANDIR)/man1
	install -m 755 $(BUILD)/halvane $(DESTDIR)$(BINDIR)/halvane
	install -m 644 halvane.1 $(DESTDIR)$(MANDIR)/man1/halvane.1

uninstall:
	rm -f $(DESTDIR)$(BINDIR)/halvane $(DESTDIR)$(MANDIR)/man1/halvane.1

# A private IRC server on 127.0.0.1, a bot that chats and offers a file, and the client in
# this terminal; everything it starts is stopped when the client ends.
demo:
	@scripts/ensure-deps.sh demo
	@$(BUILD_CLIENT)
	/usr/bin/python3 scripts/demo.py --client $(BUILD)/halvane
