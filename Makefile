# Shorthands for the scripts, which need nothing but bash: `make run` is scripts/run and
# `make test` is scripts/test.
.PHONY: run test deps clean

run:
	scripts/run

test:
	scripts/test

deps:
	scripts/install-deps

clean:
	rm -rf build build-test build-asan
