// app/main.cpp: the process entry and its start order.
#include "modules/appflag/appflag.hpp"
#include "modules/logger/console.hpp"

int main(int argc, char** argv) {
  using namespace zelvora;
  const auto& flags = appflag::Parse(argc, argv);
  logger::SetVerbose(flags.verbose);
  if (flags.ping) logger::Print("PONG");
  return 0;
}
