// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// qrv_main.cpp - the entry point of qrv (also run as unqrv and qrvcat).
#include "qrv.h"

int main(int argc, char **argv) {
    return qrvdemo::run_qrv(argc, argv);
}
