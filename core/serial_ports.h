// Serial ports 1..16 (placeholder until the port layer lands).
#pragma once

// Speed 0 disables the port; any other speed (re)opens it at that speed. Result of the port operation.
int ApplySerialSpeed(int port, int speed);
