// A runner that starts a program a second late: it sleeps, then becomes the
// program (exec). The end-to-end suite run behind it shows that no test
// acts on a clock: each must pass unchanged, however slowly a program
// starts (an emulator, a loaded machine).
//   slow_start PROGRAM [ARGUMENT...]
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: slow_start PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  sleep(1);
  execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
