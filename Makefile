# Two commands matter: `make test` and `make demo`. Both install what they need first.
BUILD ?= build
# Compile jobs: JOBS when given (`make demo JOBS=2`), else the N of `make -jN`, else every core.
# make 4.3 shows -jN to the recipes only (in MAKEFLAGS), so the recipe's shell reads it there;
# ninja does not share make's job slots, so it is told the number.
JOBS ?= $$(n=$$(printf '%s\n' $$MAKEFLAGS | sed -n 's/^-j\([0-9][0-9]*\)$$/\1/p' | tail -n 1); \
  echo $${n:-$$(nproc)})
CMAKE_FLAGS ?=

FUZZ_BUILD ?= build-fuzz
# Photos per camera of the field-day benchmark under `make bench` (its script alone defaults to
# a whole field day, 1500).
FIELD_BENCH_FRAMES ?= 300

.PHONY: all deps configure build test unit demo run bench fuzz-configure fuzz sanitize clean

all: build

deps:
	@scripts/install-deps

# Optimised, with line tables only: enough for backtraces, profilers and the line of a crash,
# and a quarter quicker to build than full debugging information. For a debugger's build:
# make BUILD=build-debug CMAKE_FLAGS=-DCMAKE_BUILD_TYPE=Debug build
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# The window cases (label gui) spend about a third of their time waiting on the window they
# drive, the X server or a program they started, so they run two to a core, after the rest.
# Both sets run whatever the first gives.
test: build
	cd $(BUILD) && status=0; \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -LE '^gui$$' || status=$$?; \
	  ctest --output-on-failure -j $$(( 2 * $(JOBS) )) --timeout 900 -L '^gui$$' || status=$$?; \
	  exit $$status

unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

# The demo builds the three programs it runs and nothing else: no test program, no window.
DEMO_PROGRAMS = kestry mesh-ortho objmerge

demo: deps configure
	cmake --build $(BUILD) --target $(DEMO_PROGRAMS) -j $(JOBS)
	@scripts/demo $(BUILD)

# The window alone, with the command-line programs whose full paths its copied command lines
# name: no test program.
RUN_PROGRAMS = kestry-gui $(DEMO_PROGRAMS)

run: deps configure
	cmake --build $(BUILD) --target $(RUN_PROGRAMS) -j $(JOBS)
	$(BUILD)/bin/kestry-gui

bench: build
	@FIELD_BENCH_FRAMES=$(FIELD_BENCH_FRAMES) scripts/bench $(BUILD)

# One clang build folder serves two checks: the fuzz targets under fuzz/, and the unit tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer. Every library in it carries the
# sanitizers (and libFuzzer's coverage hooks), so the fuzz targets and the unit tests share
# their compiled libraries instead of each check building its own.
fuzz-configure: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DKESTRY_FUZZ=ON -DKESTRY_BENCH=OFF

# Each fuzz target run briefly over its seeds.
fuzz: fuzz-configure
	cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) -L fuzz

# The unit tests under the sanitizers, then the fuzz targets, from one build.
sanitize: fuzz-configure
	cmake --build $(FUZZ_BUILD) --target unit_tests fuzz_targets -j $(JOBS)
	cd $(FUZZ_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -L unit --timeout 900
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) -L fuzz

clean:
	rm -rf $(BUILD)
