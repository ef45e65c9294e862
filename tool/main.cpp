// main.cpp - the entry point of qrvdemo.
#include "tool.h"

int main(int argc, char **argv) {
    return qrvdemo::run_tool(argc, argv);
}
