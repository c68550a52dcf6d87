# Veyra: `make run` starts the product, `make test` runs every test suite.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup web build run test clean

setup:
	@bash scripts/setup.sh

web: setup
	@cd web && VITE_BUILD_APP=1 VITE_BUILD_MODE=export npm run --silent build

build: web
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

test: build
	@bash scripts/test.sh $(BUILD)

clean:
	rm -rf $(BUILD) web/dist
