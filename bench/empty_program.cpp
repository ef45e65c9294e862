// An empty C++ program: the baseline for the tool's peak resident memory.
int main() {
    return 0;
}
