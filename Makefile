# Thin wrappers: the steps live in scripts/.
.PHONY: run test deps bench screenshots fuzz soak killresume package clean-install-check

# Seconds each fuzz target runs for: make fuzz FUZZ_SECONDS=600
FUZZ_SECONDS ?= 60

run:
	scripts/run

test:
	scripts/test

deps:
	scripts/install-deps

package:
	scripts/package

# Installs build/package's .deb on a clean Debian 12 root and checks it runs there (root, network, slow)
clean-install-check:
	scripts/check-clean-install

bench:
	bench/upload/run
	bench/zip/run
	bench/tray/run
	bench/popover/run
	bench/cap/run

screenshots:
	scripts/screenshots

fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

soak:
	scripts/soak

killresume:
	scripts/soak --faults 0
