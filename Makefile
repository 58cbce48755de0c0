# make build: the three targets (native, win32, win64). make test: install
# what is missing, build, run every test natively, under the sanitizers and
# under 32-bit and 64-bit Wine.
JOBS ?= $(shell nproc)
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: build test deps native win32 win64 asan tsan tsan-tests bench demo demo-build soak clean

# Every build hosts the other kinds through the others' bridge programs,
# which go beside its library.
build: native win32 win64
	@scripts/place-bridges

deps:
	@scripts/deps

build/native/.configured:
	cmake -S . -B build/native $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@touch $@
build/native-asan/.configured:
	cmake -S . -B build/native-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_BENCH=OFF
	@touch $@
build/native-tsan/.configured:
	cmake -S . -B build/native-tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_TSAN=ON -DORVANE_BENCH=OFF
	@touch $@
build/win32/.configured:
	cmake -S . -B build/win32 $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
	@touch $@
build/win64/.configured:
	cmake -S . -B build/win64 $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
	@touch $@

# A folder make demo configured without the tests and benchmarks gets them
# now; what it built for the demo is kept.
native: build/native/.configured
	@if [ -f build/native/.demo-only ]; then \
	    cmake -S . -B build/native -DORVANE_TESTS=ON -DORVANE_BENCH=ON && rm build/native/.demo-only; fi
	cmake --build build/native -j $(JOBS)
asan: build/native-asan/.configured
	cmake --build build/native-asan -j $(JOBS)
tsan: build/native-tsan/.configured
	cmake --build build/native-tsan -j $(JOBS)
# Only what the ThreadSanitizer run runs: the tests labelled tsan.
tsan-tests: build/native-tsan/.configured
	cmake --build build/native-tsan -j $(JOBS) --target orvane_tsan_tests
win32: build/win32/.configured
	cmake --build build/win32 -j $(JOBS)
win64: build/win64/.configured
	cmake --build build/win64 -j $(JOBS)

test: deps
	@$(MAKE) --no-print-directory build asan tsan-tests
	@scripts/place-bridges
	scripts/run-tests

bench: deps build
	scripts/run-bench

# Only what the native demo needs: its packages, and of the native build
# the library, the orvane command and the demo synth. A folder configured
# here has no tests or benchmarks, whose packages make demo does not
# install; make native adds them later.
demo:
	@scripts/deps demo
	@$(MAKE) --no-print-directory demo-build
	scripts/demo

demo-build:
	@[ -f build/native/.configured ] || { \
	    cmake -S . -B build/native $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF && \
	    touch build/native/.demo-only build/native/.configured; }
	cmake --build build/native -j $(JOBS) --target orvane

soak: deps build
	scripts/soak

clean:
	rm -rf build
