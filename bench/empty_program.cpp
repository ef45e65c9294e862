// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// An empty C++ program: the baseline for the tool's peak resident memory.
int main() {
    return 0;
}
