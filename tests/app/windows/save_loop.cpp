// save_loop <folder> <record a> <record b>: saves the two records in turn
// into the folder until it is killed (bounded even if it is not), with a
// file named saving beside the folder once it starts.
#include <fstream>
#include <iterator>
#include <string>

#include "app/preferences.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    auto read = [](const wchar_t* file) {
        std::ifstream in(std::filesystem::path(file), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string a = read(argv[2]), b = read(argv[3]);
    std::ofstream(std::filesystem::path(argv[1]).parent_path() / L"saving") << "";
    for (int i = 0; i < 100000; ++i) (void)brivane::app::save_preferences(argv[1], i % 2 ? a : b);
    return 0;
}
