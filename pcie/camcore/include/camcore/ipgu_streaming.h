// What the status LED needs of the IO program generator's user layer: whether new frames arrived.
#pragma once

// 1 when the sensor manager's frame id grew since the previous call (and that one was not 0).
int ipguGetStreamingState();
