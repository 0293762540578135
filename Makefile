BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
# Paths below the checkout are hashed relative to it, and the build folder is left out of the hash
# (it only names the debug info's compile folder), so every clone and worktree shares one compiler cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

# Sanitizer settings for the sanitized build, its test discovery and its test run. libspeechd lists
# voices with strstr, which ASan's interceptor makes take minutes; leaks of third-party libraries
# are suppressed by name in scripts/lsan.supp. ASan's dlopen interceptor searches from its own library
# rather than the caller's run path, so the OCR module the host loads is found through the library path.
SANITIZE_ENV = ASAN_OPTIONS=intercept_strstr=0:detect_leaks=1 \
	LD_LIBRARY_PATH=$(abspath $(SANITIZE_DIR))/host \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1

.PHONY: deps configure build run test sanitize bench clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target minglan
	@scripts/with-session.sh $(BUILD_DIR)/host/minglan

test: build
	@scripts/with-session.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The whole suite built by GCC with AddressSanitizer and UndefinedBehaviorSanitizer, in its own folder.
sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
		-DPAGORA_SANITIZE=ON -DPAGORA_BUILD_BENCH=OFF >/dev/null
	@$(SANITIZE_ENV) cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@$(SANITIZE_ENV) scripts/with-session.sh ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

bench: build
	@$(BUILD_DIR)/bench/pagora_bench

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
