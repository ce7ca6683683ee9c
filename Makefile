# The few commands people type. Everything else is CMake.
BUILD_DIR ?= build
BUNDLE := $(BUILD_DIR)/QuelmiraConvolutionReverb_artefacts/Release/VST3/QuelmiraConvolutionReverb.vst3
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all setup configure plugin test clean

all: plugin
	@echo "VST3 bundle: $(abspath $(BUNDLE))"

setup:
	@bash scripts/setup.sh >/dev/null

# setup.sh prints the JUCE tree; handing it to CMake saves CMake from running setup.sh again.
$(BUILD_DIR)/build.ninja:
	juce_dir=$$(bash scripts/setup.sh) && \
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DJUCE_DIR="$$juce_dir" \
		-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/build.ninja

plugin: configure
	cmake --build $(BUILD_DIR) --target QuelmiraConvolutionReverb_VST3 -j $(JOBS)

test: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)
	bash scripts/run-tests.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
