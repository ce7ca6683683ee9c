# The few commands people type. Everything else is CMake.
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
BUNDLE := $(BUILD_DIR)/QuelmiraConvolutionReverb_artefacts/Release/VST3/QuelmiraConvolutionReverb.vst3
LV2_BUNDLE := $(BUILD_DIR)/QuelmiraConvolutionReverb_artefacts/Release/LV2/QuelmiraConvolutionReverb.lv2
PLUGIN_TARGETS := QuelmiraConvolutionReverb_VST3 QuelmiraConvolutionReverb_LV2
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

# ccache: paths inside the checkout count as relative, so a fresh clone elsewhere reuses the cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

VST3_INSTALL_DIR ?= $(HOME)/.vst3
LV2_INSTALL_DIR ?= $(HOME)/.lv2
DEMO_DIR := $(BUILD_DIR)/demo

FUZZ_SECONDS ?= 60
SOAK_MINUTES ?= 10

PACKAGE_DIR := $(BUILD_DIR)/package

.PHONY: all setup configure plugin demo screenshot docs-images install uninstall deb package test check sanitize asan tsan fuzz bench soak ardour-gui clean

all: plugin
	@echo "VST3 bundle: $(abspath $(BUNDLE))"
	@echo "LV2 bundle:  $(abspath $(LV2_BUNDLE))"

# Installs the build and test dependencies and fetches JUCE; configuring only finds them. Every
# target below that builds runs its part of this first.
setup:
	@bash scripts/setup.sh test >/dev/null

# setup.sh prints the JUCE tree, which CMake is handed.
$(BUILD_DIR)/build.ninja:
	juce_dir=$$(bash scripts/setup.sh) && \
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DJUCE_DIR="$$juce_dir" \
		-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/build.ninja

plugin: configure
	cmake --build $(BUILD_DIR) --target $(PLUGIN_TARGETS) -j $(JOBS)

# The main job: a dry phrase and a hall response synthesised, rendered through the plug-in's
# processor, and pictured side by side.
demo: configure
	cmake --build $(BUILD_DIR) --target $(PLUGIN_TARGETS) QuelmiraRender QuelmiraDemo -j $(JOBS)
	@mkdir -p $(DEMO_DIR)
	$(BUILD_DIR)/tools/quelmira-demo signals $(DEMO_DIR)/dry.wav $(DEMO_DIR)/impulse-response.wav
	$(BUILD_DIR)/tools/quelmira-render --overwrite --ir $(DEMO_DIR)/impulse-response.wav --wet 0.45 --dry 0.7 --predelay 18 \
		--hpfreq 120 --lpfreq 9000 --outgain 2 $(DEMO_DIR)/dry.wav $(DEMO_DIR)/wet.wav
	$(BUILD_DIR)/tools/quelmira-demo picture $(DEMO_DIR)/dry.wav $(DEMO_DIR)/wet.wav $(DEMO_DIR)/dry-and-wet.png
	@echo
	@echo "Dry signal:        $(abspath $(DEMO_DIR)/dry.wav)"
	@echo "Impulse response:  $(abspath $(DEMO_DIR)/impulse-response.wav)"
	@echo "Wet result:        $(abspath $(DEMO_DIR)/wet.wav)"
	@echo "Picture:           $(abspath $(DEMO_DIR)/dry-and-wet.png)"
	@echo "VST3 bundle:       $(abspath $(BUNDLE))"
	@echo "LV2 bundle:        $(abspath $(LV2_BUNDLE))"

# The editor as a host shows it, at the defaults and after a user's changes, as PNG files.
screenshot: setup configure
	cmake --build $(BUILD_DIR) --target QuelmiraScreenshot -j $(JOBS)
	bash scripts/with-display.sh $(BUILD_DIR)/tools/quelmira-screenshot $(BUILD_DIR)/screenshots

# The README's pictures, from what the build renders: the editor (lossless, at its own size: the test
# suite compares it with a fresh render) and the demo (its noisy spectrograms cut to 256 colours,
# which keeps it a third of the size and looks the same). No metadata, so equal pictures are equal
# files. And the architecture diagram, from its Graphviz source.
docs-images: screenshot demo
	cp $(BUILD_DIR)/screenshots/editor-adjusted.png docs/editor.png
	pngquant --force --strip --speed 1 --output docs/dry-and-wet.png 256 $(DEMO_DIR)/dry-and-wet.png
	optipng -quiet -o5 -strip all docs/editor.png docs/dry-and-wet.png
	dot -Tsvg docs/architecture.dot -o docs/architecture.svg
	@ls -l docs/editor.png docs/dry-and-wet.png

# The Debian package (CPack), without the lint: what `package` and `check` start from.
deb: configure
	cmake --build $(BUILD_DIR) --target $(PLUGIN_TARGETS) QuelmiraRender QuelmiraPackageFiles -j $(JOBS)
	rm -f $(PACKAGE_DIR)/*.deb
	cd $(BUILD_DIR) && cpack -G DEB

# The Debian package, checked by lintian: `sudo apt install ./build/package/<name>.deb`.
package: setup deb
	bash scripts/lint-package.sh $(PACKAGE_DIR)/*.deb
	@echo "Package: $$(ls $(abspath $(PACKAGE_DIR))/*.deb)"

install: plugin
	@mkdir -p "$(VST3_INSTALL_DIR)" "$(LV2_INSTALL_DIR)"
	rm -rf "$(VST3_INSTALL_DIR)/QuelmiraConvolutionReverb.vst3" "$(LV2_INSTALL_DIR)/QuelmiraConvolutionReverb.lv2"
	cp -R "$(BUNDLE)" "$(VST3_INSTALL_DIR)/"
	cp -R "$(LV2_BUNDLE)" "$(LV2_INSTALL_DIR)/"
	@echo "Installed $(VST3_INSTALL_DIR)/QuelmiraConvolutionReverb.vst3"
	@echo "Installed $(LV2_INSTALL_DIR)/QuelmiraConvolutionReverb.lv2"

uninstall:
	rm -rf "$(VST3_INSTALL_DIR)/QuelmiraConvolutionReverb.vst3" "$(LV2_INSTALL_DIR)/QuelmiraConvolutionReverb.lv2"

# Every test: the suite on the release build, then again under the sanitizers.
test: check sanitize

# The suite on the release build only: the quick loop while working. The package test checks the
# .deb made from this build.
check: setup deb
	cmake --build $(BUILD_DIR) -j $(JOBS)
	bash scripts/run-tests.sh $(BUILD_DIR)

#-------------------------------------------------------------------------------
# Sanitizer builds, with clang, each in its own build folder.

# Both sanitizer suites, then a short fuzzing pass.
sanitize: asan tsan
	$(MAKE) fuzz FUZZ_SECONDS=15

SANITIZER_CONFIGURE = juce_dir=$$(bash scripts/setup.sh) && \
	cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJUCE_DIR="$$juce_dir" \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
		-DQUELMIRA_BUILD_BENCHMARKS=OFF -DQUELMIRA_SANITIZERS=$(2)

# The address build also carries libFuzzer's coverage counters, so the fuzz targets live there too.
$(ASAN_BUILD_DIR)/build.ninja:
	$(call SANITIZER_CONFIGURE,$(ASAN_BUILD_DIR),address$(comma)undefined$(comma)fuzzer-no-link) -DQUELMIRA_BUILD_FUZZERS=ON

$(TSAN_BUILD_DIR)/build.ninja:
	$(call SANITIZER_CONFIGURE,$(TSAN_BUILD_DIR),thread)

comma := ,

# AddressSanitizer + UndefinedBehaviorSanitizer over every test.
# JUCE's build-time helper loads and unloads the VST3 to describe it, and libgomp (which libsoxr
# brings) leaves a few bytes behind when unloaded: no leak check while building.
asan: setup $(ASAN_BUILD_DIR)/build.ninja
	ASAN_OPTIONS=detect_leaks=0 cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	bash scripts/run-sanitized-tests.sh address $(ASAN_BUILD_DIR)

# ThreadSanitizer over the tests that run the audio thread beside the message thread.
tsan: setup $(TSAN_BUILD_DIR)/build.ninja
	cmake --build $(TSAN_BUILD_DIR) --target QuelmiraTests -j $(JOBS)
	bash scripts/run-sanitized-tests.sh thread $(TSAN_BUILD_DIR)

# Each libFuzzer target for FUZZ_SECONDS (default 60), from the seed corpus the tests write.
fuzz: setup $(ASAN_BUILD_DIR)/build.ninja
	ASAN_OPTIONS=detect_leaks=0 cmake --build $(ASAN_BUILD_DIR) --target QuelmiraTests QuelmiraStateFuzzer QuelmiraImpulseResponseFuzzer QuelmiraImpulseResponseDecoderFuzzer -j $(JOBS)
	bash scripts/run-fuzzers.sh $(ASAN_BUILD_DIR) $(FUZZ_SECONDS)

#-------------------------------------------------------------------------------
bench: configure
	@bash scripts/setup.sh bench >/dev/null
	cmake --build $(BUILD_DIR) --target QuelmiraBenchmark -j $(JOBS)
	$(BUILD_DIR)/benchmarks/QuelmiraBenchmark --json $(BUILD_DIR)/bench/benchmark.json

# The processor at real time for SOAK_MINUTES (default 10) with swaps, automation and state round
# trips; fails on a non-finite sample or on resident memory growing. Not part of `make test`.
soak: configure
	cmake --build $(BUILD_DIR) --target QuelmiraSoak -j $(JOBS)
	$(BUILD_DIR)/benchmarks/QuelmiraSoak --minutes $(SOAK_MINUTES)

# The plug-in's window in Ardour's GUI (on Xvfb, driven by xdotool): a stereo response loaded
# there must reverberate each channel with its own channel of the response, and sliders moved
# there must reach Ardour's lanes and its export: one test of the suite, run alone on each bundle (the second runs even when the first fails). Screenshots of each
# stage in $(BUILD_DIR)/ardour-gui/VST3/screens/ and $(BUILD_DIR)/ardour-gui/LV2/screens/.
ardour-gui: setup plugin
	status=0; \
	bash tests/ardour/run-ardour-gui-check.sh $(BUNDLE) $(BUILD_DIR)/ardour-gui/VST3 || status=1; \
	bash tests/ardour/run-ardour-gui-check.sh $(LV2_BUNDLE) $(BUILD_DIR)/ardour-gui/LV2 || status=1; \
	exit $$status

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR)
