// The yardstick of the start-up benchmark: a plain C++ program with
// iostream and the shared libstdc++.
#include <iostream>

int main() {
  std::cout << "hello\n";
  return 0;
}
