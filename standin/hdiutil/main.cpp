// Stand-in for macOS's disk-image tool: being written.
#include <cstdio>

int main() {
    std::fputs("hdiutil: not available yet\n", stderr);
    return 1;
}
