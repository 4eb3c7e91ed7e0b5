#include "output/burner.h"

#include <utility>

#include "output/burner_libburn.h"

namespace vqu {

namespace {

std::unique_ptr<Burner>& Installed() {
  static std::unique_ptr<Burner> burner;
  return burner;
}

}  // namespace

Burner& TheBurner() {
  auto& burner = Installed();
  // Without the burning libraries it still answers: no devices, no medium.
  if (!burner) burner = MakeLibburnBurner();
  return *burner;
}

void InstallBurner(std::unique_ptr<Burner> burner) { Installed() = std::move(burner); }

}  // namespace vqu
