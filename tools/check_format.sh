#!/usr/bin/env bash
# Fails, naming the files, where a C++ source of the project is not as clang-format writes it
# (.clang-format). Generated tables (*.inc) are left to their generators.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
