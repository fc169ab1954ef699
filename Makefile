# Shortcuts for the README's commands and developer helpers.
.PHONY: run test bench fmt
run:
	bash scripts/run.sh
test:
	bash scripts/test.sh
bench:
	bash bench/run.sh
fmt:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
