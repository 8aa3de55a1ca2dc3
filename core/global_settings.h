// The global setting table's descriptors, global "set" lines and the core's Set routing.
#pragma once
#include <functional>
#include <string_view>

class dvrSettingTable;
struct dvrCommandArgs;

// Registers the 27 global records in their fixed order.
void RegisterGlobalSettings(dvrSettingTable& table);

// Stores a global Set line's value and applies the serial speeds. 1, or 0 for a refused value.
int SetGlobalSetting(const dvrCommandArgs& args);

// Set routing for the scopes the core owns. The registry extends it with boards, cameras and users
// through these resolvers; a scope whose resolver is missing finds nothing (0).
struct dvrSetRouter {
  std::function<int(const dvrCommandArgs&)> board;
  std::function<int(const dvrCommandArgs&)> camera;
  std::function<int(const dvrCommandArgs&)> user;
};
int RouteSetLine(const dvrCommandArgs& args, const dvrSetRouter& router);
