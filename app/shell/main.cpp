// Program entry.
#include <clocale>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    if (argc > 1 && std::strcmp(argv[1], "test-all-models") == 0) {
        std::fprintf(stderr, "ostrafel: the model self-test is not built yet\n");
        return 1;
    }
    std::fprintf(stderr, "ostrafel: the main window is not built yet\n");
    return 1;
}
