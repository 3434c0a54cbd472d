# Front door: the build is CMake; these targets wrap it.
#   make         build build/vexan.so
#   make demo    install what is missing, build, run examples/demo.lua
#   make test    install what is missing, build, run the whole suite (ctest)
#   make clang   build with clang++ (warnings are errors) into build-clang
#   make bench   build a Release module and the benchmarks, run bench/ against the peers
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
WERROR  ?= OFF
CMAKE_FLAGS ?=

.PHONY: all build deps demo test clang bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DVEXAN_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: deps build
	cd examples && LUA_CPATH="$(CURDIR)/$(BUILD)/?.so;;" lua5.1 demo.lua

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clang:
	@scripts/install-deps clang
	cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
	  -DVEXAN_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build-clang -j $(JOBS)

bench:
	@scripts/install-deps lua-luaossl
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXAN_BENCH=ON -DVEXAN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	bench/run.sh build-bench

clean:
	rm -rf $(BUILD) build-clang build-bench
