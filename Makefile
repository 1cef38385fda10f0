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
