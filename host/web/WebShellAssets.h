#pragma once

#include <span>

#include "web/WebAsset.h"

namespace corvane {

// The files of the repository's web/ folder, compiled into the corvane_web_assets library.
std::span<const WebAsset> webShellAssets();

}  // namespace corvane
