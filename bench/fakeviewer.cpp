// A stand-in viewer for the connect-path figure: notes the moment it was executed (CLOCK_MONOTONIC, in the
// file named by KELMORA_BENCH_STAMP), then reads its standard input to the end, like the real viewer.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

int main() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (const char *path = std::getenv("KELMORA_BENCH_STAMP")) {
        if (FILE *f = std::fopen(path, "w")) {
            std::fprintf(f, "%lld.%09ld\n", static_cast<long long>(ts.tv_sec), ts.tv_nsec);
            std::fclose(f);
        }
    }
    char buf[4096];
    while (read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}
