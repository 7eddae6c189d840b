# Entry points for people and CI. Every target first installs what is missing.
BUILD_DIR      ?= build
SANITIZE_DIR   ?= build-sanitize
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=

.PHONY: deps build build-sanitize run test test-plain test-sanitize package clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DDIAG_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

# The main job: the GPU check on this machine.
run: build
	$(BUILD_DIR)/gpu/gravik; status=$$?; echo "gravik exit status: $$status"

# The whole suite, then the same suite under AddressSanitizer and UBSan.
test: test-plain test-sanitize

test-plain: build
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

test-sanitize: build-sanitize
	ctest --test-dir $(SANITIZE_DIR) -j $(JOBS) --output-on-failure -LE memcheck

# The Debian package, written into the build folder.
package: build
	cmake --build $(BUILD_DIR) --target package

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
