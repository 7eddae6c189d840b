# Entry points for people and CI. Every target first installs what is missing.
BUILD_DIR      ?= build
SANITIZE_DIR   ?= build-sanitize
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=
FUZZ_DIR       ?= build-fuzz
FUZZ_SECONDS   ?= 60

.PHONY: deps build build-sanitize run test test-plain test-sanitize package clean
.PHONY: build-fuzz fuzz fuzz-smoke clean-fuzz

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DDIAG_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

# The main job: both checks on this machine, shown by checkhost. A finding
# of ERROR is an answer, not a failure of the run.
run: build
	$(BUILD_DIR)/host/checkhost; status=$$?; echo "checkhost exit status: $$status"

# The whole suite, then the same suite under AddressSanitizer and UBSan,
# then a short run of every fuzz target.
test: test-plain test-sanitize fuzz-smoke

test-plain: build
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

test-sanitize: build-sanitize
	ctest --test-dir $(SANITIZE_DIR) -j $(JOBS) --output-on-failure -LE memcheck

# The Debian package, built by dpkg-buildpackage from debian/ and written
# into the build folder.
package: deps
	scripts/build-package $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)

# libFuzzer targets, built with clang in a build of their own.
build-fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DDIAG_FUZZ=ON -DDIAG_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) --target fuzzers -j $(JOBS)

# Each target for FUZZ_SECONDS, after replaying its kept failing inputs.
fuzz: build-fuzz
	tests/fuzz/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

# The short run that CI and `make test` do.
fuzz-smoke: build-fuzz
	tests/fuzz/run-fuzzers $(FUZZ_DIR) 10

clean-fuzz:
	rm -rf $(FUZZ_DIR)

# Performance benchmarks on the plain build: each prints its figures and the
# ratio it is judged by (bench/README.md).
.PHONY: bench
bench: build
	BUILD_DIR=$(BUILD_DIR) python3 bench/gpu_pocl.py
	BUILD_DIR=$(BUILD_DIR) python3 bench/gpu_scale.py
	BUILD_DIR=$(BUILD_DIR) python3 bench/product_scale.py
	BUILD_DIR=$(BUILD_DIR) python3 bench/output_memory.py
	BUILD_DIR=$(BUILD_DIR) python3 bench/real_drivers.py
	BUILD_DIR=$(BUILD_DIR) python3 bench/replay_scale.py
