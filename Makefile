# Front door: the build is CMake; these targets wrap it.
#   make         build build/vexan.so
#   make demo    install what the demo lacks, build, run examples/demo.lua
#   make test    install what the tests lack, build, run the whole suite (ctest)
#   make deb     the Debian packages lua-vexan and lua-vexan-dev, checked by lintian, in build-deb/
#   make test-fresh  every route of the README on bare Debian 12 roots, as root and as a user
#   make clang   build with clang++ (warnings are errors) into build-clang
#   make bench   build a Release module and the benchmarks, run bench/ against the peers
#   make bench-compare REF=<commit>  the string, small-file and large-file rows of
#                REF and of the work tree, interleaved, with the ratio per row
#   make bench-mips  instructions per call on MIPS (qemu-mips's counting plugin) against C floors
#   make asan    the whole suite with AddressSanitizer + UndefinedBehaviorSanitizer
#   make valgrind  the Lua specs and the fault injection host under valgrind memcheck
#   make tsan    every threaded path's native tests under ThreadSanitizer
#   make stress  those tests repeated (STRESS_REPEAT, default 200) on two
#                busy CPUs (scripts/stress)
#   make fuzz    each libFuzzer target for FUZZ_SECONDS (default 60), from fuzz/corpus
#   make test-lua-all    the suite on Lua 5.1 and LuaJIT (one build) and on 5.2, 5.3, 5.4
#   make test-lua-others the suite on 5.2, 5.3 and 5.4 only (CI: make test ran the others)
#   make test-openssl11  the suite built against and run with OpenSSL 1.1.1
#   make test-openssl35  the suite run with OpenSSL 3.5, built against this machine's headers and against 3.5's
#   make lint    luacheck on every Lua file, clang-format on every C and C++ file,
#                secrets compared in constant time (scripts/check-secret-compare),
#                secrets wiped with wipe alone
#   make power-cut  power cuts in virtual machines: every replaced file old or new
#                (CUTS=, VMS=; SEED= FS= MODEL= replays one cut)
#   make mutate  plant each fault of tests/mutate/faults alone, run the tests; prints
#                the survivors and the kill ratio (FAULTS="id ..." for some only)
#   make test-mips | test-s390x | test-i386   the suite on another architecture (qemu-user)
#   make test-mips-uclibc  the suite on MIPS with uClibc-ng, the device's C library
#   make device  a MIPS uClibc-ng sysroot, vexan cross-built against a shared libcrypto and
#                staged with DESTDIR in build-device/stage, the sizes, the demo under qemu-mips
#   make test-musl  the Lua and tool specs against musl (musl-tools), in build-musl
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
WERROR  ?= OFF
CMAKE_FLAGS ?=
# Arguments of scripts/install-deps: nothing for everything the tests need.
DEPS    ?=
# The demo's own tree: built without the tests, whose tools it does not install.
DEMO_BUILD = build-demo

.PHONY: device test-musl bench-compare power-cut mutate test-lua-others all build deps demo test deb test-fresh clang bench bench-mips asan valgrind tsan stress fuzz test-lua-all test-openssl11 test-openssl35 lint test-mips test-mips-uclibc test-s390x test-i386 clean

all: build

deps:
	@scripts/install-deps $(DEPS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DVEXAN_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(DEMO_BUILD)/CMakeCache.txt:
	cmake -S . -B $(DEMO_BUILD) -DVEXAN_TESTS=OFF $(CMAKE_FLAGS)

demo: DEPS = --demo
demo: deps $(DEMO_BUILD)/CMakeCache.txt
	cmake --build $(DEMO_BUILD) -j $(JOBS)
	cd examples && LUA_CPATH="$(CURDIR)/$(DEMO_BUILD)/?.so;;" lua5.1 demo.lua
	sh examples/demo-cli.sh $(DEMO_BUILD)/bin/vexan

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clang:
	@scripts/install-deps clang
	cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
	  -DVEXAN_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build-clang -j $(JOBS)

bench:
	@scripts/install-deps lua-luaossl age strace minisign signify-openbsd
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXAN_BENCH=ON -DVEXAN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	bench/run.sh build-bench

# REF is built from its own tree (git archive) in build-compare/REF's commit;
# the work tree's build is build-bench.
bench-compare: REF_SHA = $(shell git rev-parse --verify --quiet '$(REF)^{commit}')
bench-compare:
	@[ -n "$(REF_SHA)" ] || { echo "bench-compare: REF=<commit> names no commit"; exit 2; }
	@scripts/install-deps lua-luaossl age
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXAN_BENCH=ON -DVEXAN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	@if [ ! -f build-compare/$(REF_SHA)/src/CMakeLists.txt ]; then \
	  rm -rf build-compare/$(REF_SHA) && mkdir -p build-compare/$(REF_SHA)/src && \
	  git archive $(REF_SHA) | tar -x -C build-compare/$(REF_SHA)/src; fi
	cmake -S build-compare/$(REF_SHA)/src -B build-compare/$(REF_SHA)/build -DCMAKE_BUILD_TYPE=Release \
	  -DVEXAN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-compare/$(REF_SHA)/build -j $(JOBS)
	bench/compare.sh build-compare/$(REF_SHA)/build build-bench

# The MIPS builds of make test-mips and test-mips-uclibc (made here when
# missing, without their suites).
bench-mips: deps
	JOBS=$(JOBS) scripts/cross-test --build-only mips
	JOBS=$(JOBS) scripts/cross-test --build-only mips-uclibc
	bench/insn-mips.sh "$$(scripts/insn-plugin build-cross/src build-cross/qemu-plugin)" \
	  "glibc, OpenSSL 1.1.1w asm=build-cross/mips/build-asm" \
	  "glibc, OpenSSL 1.1.1w no-asm=build-cross/mips/build-no-asm" \
	  "uClibc-ng, OpenSSL 1.1.1w asm=build-cross/mips-uclibc/build-asm"

SAN_ENV = ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXAN_WERROR=$(WERROR) \
	  -DVEXAN_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(SAN_ENV) ctest --output-on-failure -j $(JOBS)

VALGRIND = valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
           --show-leak-kinds=definite --quiet

valgrind: deps build
	@scripts/install-deps valgrind
	cd tests/lua && VEXAN_LUA=lua5.1 VEXAN_FIXTURES=$(CURDIR)/tests/fixtures VEXAN_TOOL=$(CURDIR)/$(BUILD)/bin/vexan \
	  $(VALGRIND) lua5.1 /usr/bin/busted -o plainTerminal --cpath="$(CURDIR)/$(BUILD)/?.so" .
	@# The host's own secret scan reads freed blocks whole, uninitialised
	@# bytes included; valgrind also takes over malloc, so there the host
	@# injects into OpenSSL's and Lua's allocators only.
	$(VALGRIND) --undef-value-errors=no $(BUILD)/tests/vexan_fault_host

# Every threaded path: the pipeline itself and the files through it (legacy
# and sealed, both ways, around chunk boundaries, with progress), the
# module from several Lua states, the signal cleanup racing a commit (whose
# children a race report ends with an exit status, which fails it). The
# destination's killed in-place runs (a minute here) are left out: they
# do not look at how their children end, so a report there goes unseen.
TSAN_TESTS = vexan_core_tests vexan_tool_tests vexan_thread_test vexan_destination_tests
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXAN_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	for t in vexan_core_tests vexan_tool_tests vexan_thread_test; do \
	  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/$$t || exit 1; \
	done
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/vexan_destination_tests --gtest_filter='-Killed.*'

STRESS_REPEAT ?= 200
stress: deps build
	STRESS_REPEAT=$(STRESS_REPEAT) scripts/stress $(BUILD)

FUZZ_SECONDS ?= 60
FUZZ_TARGETS = hex aes_string aes_dec container rsa sealed sign age

# New inputs go to build-fuzz/corpus; the committed seeds in fuzz/corpus are
# replayed first.
fuzz: deps
	@scripts/install-deps clang libclang-rt-14-dev
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXAN_FUZZ=ON -DVEXAN_TESTS=OFF \
	  -DVEXAN_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t; \
	  build-fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    build-fuzz/corpus/$$t fuzz/corpus/$$t > build-fuzz/fuzz_$$t.log 2>&1; rc=$$?; \
	  grep -v '^#[0-9]' build-fuzz/fuzz_$$t.log | tail -n 40; \
	  [ $$rc -eq 0 ] || { echo "fuzz_$$t failed"; exit 1; }; \
	done

LUA_VERSIONS = 5.2 5.3 5.4
MULTIARCH := $(shell gcc -print-multiarch 2>/dev/null)

# The suite on 5.1 and LuaJIT (make test), then on the other versions.
test-lua-all: test test-lua-others

test-lua-others: deps
	@scripts/install-deps $(foreach v,$(LUA_VERSIONS),lua$(v) liblua$(v)-dev)
	for v in $(LUA_VERSIONS); do \
	  cmake -S . -B build-lua$$v -DVEXAN_WERROR=$(WERROR) -DVEXAN_LUA_INCLUDE_DIR=/usr/include/lua$$v \
	    -DVEXAN_LUA_INTERPRETERS=lua$$v -DVEXAN_LUA_VERSION=$$v \
	    -DVEXAN_LUA_LIBRARY=/usr/lib/$(MULTIARCH)/liblua$$v.so && \
	  cmake --build build-lua$$v -j $(JOBS) && \
	  (cd build-lua$$v && ctest --output-on-failure -j $(JOBS)) || exit 1; \
	done

deb:
	scripts/build-deb build-deb

test-fresh:
	scripts/test-fresh build-fresh

test-openssl11: deps
	WERROR=$(WERROR) scripts/test-openssl11 build-openssl11

test-openssl35: deps
	@scripts/install-deps patchelf
	WERROR=$(WERROR) JOBS=$(JOBS) scripts/test-openssl35 build-openssl35

device: DEPS = --demo
device: deps
	JOBS=$(JOBS) scripts/device build-device

test-musl: deps
	JOBS=$(JOBS) scripts/test-musl build-musl

test-mips test-mips-uclibc test-s390x test-i386: test-%: deps build
	JOBS=$(JOBS) scripts/cross-test $* $(BUILD)

LUA_FILES = tests/lua tests/tool bench examples rockspecs tests/run-busted.lua tests/mini-busted.lua \
            tests/test-guard.lua tests/test-guard-busted.lua
C_FILES = $(wildcard include/*.h src/*.cpp src/*/*.cpp src/*/*.h tools/*.cpp tools/*.h \
            tests/*.c tests/native/*.cpp tests/native/*.h tests/native/*/*.cpp bench/*.cpp bench/*.c bench/*.h fuzz/*.cpp fuzz/*.h examples/*.c \
            scripts/*.c scripts/uclibc/*.c scripts/uclibc/*.cpp)

lint:
	@scripts/install-deps lua-check clang-format
	luacheck -q $(LUA_FILES)
	clang-format --dry-run --Werror $(C_FILES)
	scripts/check-secret-compare
	@# One wipe: secrets go through wipe (src/common/wipe.h), the only
	@# caller of OPENSSL_cleanse.
	@if grep -rn OPENSSL_cleanse src tools | grep -v '^src/common/wipe\.'; then \
	  echo "lint: wipe secrets with wipe (src/common/wipe.h), not OPENSSL_cleanse"; exit 1; fi

# Power cuts in virtual machines (scripts/power-cut): CUTS per file system
# and disk model (default 100), VMS at once (one CPU each, default 4);
# SEED=N FS=fs MODEL=guest|cache replays one cut.
CUTS ?=
VMS  ?= 4
power-cut: deps build
	@scripts/install-deps qemu-system-x86
	BUILD=$(CURDIR)/$(BUILD) scripts/power-cut --jobs $(VMS) $(if $(CUTS),--cuts $(CUTS)) \
	  $(if $(SEED),--seed $(SEED)) $(if $(FS),--fs "$(FS)") $(if $(MODEL),--model "$(MODEL)")

# Not a CI step: it builds and tests once per fault (a while).
mutate: deps
	JOBS=$(JOBS) python3 tests/mutate/mutate.py

clean:
	rm -rf $(BUILD) $(DEMO_BUILD) build-clang build-bench build-compare build-asan build-tsan build-fuzz build-lua5.* build-openssl11 build-openssl35 build-cross \
	  build-deb build-fresh build-device build-musl build-power
