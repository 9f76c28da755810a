// Started by the tests under the names of games: waits until it is ended,
// at most a minute.
#include <windows.h>

int main() {
    Sleep(60000);
    return 0;
}
