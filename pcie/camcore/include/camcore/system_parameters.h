// Small facts of the board for the sensor drivers and the I2C layer.
#pragma once

// Part of the system parameter table of the core's entry points; selector 1 is the sensor
// controller's lane count, 9 the sensor board's bus.
int GetAdditionalSystemParameter(int selector);
