// Opens the protected storage as the program does at start and prints what it got:
// "persistent=0|1" and "notice=…". The variables named as arguments are removed first.
#include <cstdio>
#include <cstdlib>

#include "platform/secret_store.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) ::unsetenv(argv[i]);
  const auto opened = secret_store::open();
  std::printf("persistent=%d\n", opened.store->persistent() ? 1 : 0);
  std::printf("notice=%s\n", opened.notice.c_str());
  return 0;
}
