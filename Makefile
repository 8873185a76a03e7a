# Thin wrappers: the steps live in scripts/.
.PHONY: run test deps bench screenshots soak killresume

run:
	scripts/run

test:
	scripts/test

deps:
	scripts/install-deps

bench:
	bench/upload/run
	bench/zip/run
	bench/tray/run
	bench/popover/run

screenshots:
	scripts/screenshots

soak:
	scripts/soak

killresume:
	scripts/soak --faults 0
