# Shorthands for the scripts, which need nothing but bash: `make run` is scripts/run,
# `make test` is scripts/test and `make deb` is scripts/package.
.PHONY: run test deb deps clean

run:
	scripts/run

test:
	scripts/test

deb:
	scripts/package

deps:
	scripts/install-deps

clean:
	rm -rf build build-test build-asan build-release
