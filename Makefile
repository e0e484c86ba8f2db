# Vellumark: `make run` installs what is missing, builds and starts the
# application; `make test` installs, builds and runs every test; `make gallery`
# renders every view into $(BUILD_DIR)/gallery (light, dark and German).

BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test bench gallery clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	@$(BUILD_DIR)/src/app/vellumark

test: build
	@bash scripts/run-tests.sh $(BUILD_DIR)

gallery: build
	@bash scripts/run-gallery.sh $(BUILD_DIR)

bench: build
	@bash scripts/run-benchmarks.sh $(BUILD_DIR)

clean:
	@rm -rf $(BUILD_DIR)

# Registers the browser extension's native-messaging host for the calling user:
# make browser-manifests CHROMIUM_EXTENSION_ID=<id> FIREFOX_EXTENSION_ID=<id>
NATIVE_HOST ?= $(BUILD_DIR)/src/extension/vellumark-native-host
.PHONY: browser-manifests remove-browser-manifests
browser-manifests: build
	@$(NATIVE_HOST) --install --chromium-extension-id="$(CHROMIUM_EXTENSION_ID)" --firefox-extension-id="$(FIREFOX_EXTENSION_ID)"
remove-browser-manifests:
	@$(NATIVE_HOST) --uninstall
