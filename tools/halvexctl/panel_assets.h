// The panel's page, script and style sheet, built into halvexctl from
// tools/halvexctl/panel/ (panel/embed.cmake), so the panel needs no file
// beside the program and nothing from the network.
#ifndef HALVEXCTL_PANEL_ASSETS_H
#define HALVEXCTL_PANEL_ASSETS_H

#include <cstddef>
#include <vector>

namespace halvexctl {

struct PanelAsset {
  const char *path;  // as the browser asks for it
  const char *type;  // its Content-Type
  const char *data;
  std::size_t size;
};

const std::vector<PanelAsset> &PanelAssets();

}  // namespace halvexctl

#endif  // HALVEXCTL_PANEL_ASSETS_H
