#include <cstdio>

// The window comes with the application issue; until then the program only
// confirms that every library builds and links.
int main() {
  std::puts("zemtalPhone 0.5.0: the libraries are built; the window is not part of this build yet.");
  return 0;
}
