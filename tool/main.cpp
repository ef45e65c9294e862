// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// main.cpp - the entry point of qrvdemo.
#include "tool.h"

int main(int argc, char **argv) {
    return qrvdemo::run_tool(argc, argv);
}
