#pragma once
// Temperatures and fans: thermistor conversion, the heat-sink fan curve with
// hysteresis, the processor-fan rule, the over-temperature alarm and warning, and
// the processor temperatures read through the "my_temp" helper.
#include <cstdint>
#include <string>

struct Works;

float CalcolaTemp(uint16_t raw);
double ConversionCelsius_to_Fahrenheit(double c);
float SearchTemperatureFromVentola(Works& works, int percent);
void searchPercentVentola(Works& works);
void GestTemperatureFunction(Works& works, int alarmCode, int afterAlarmCode, int warningCode, float temp,
                             float limit);
// Reads the two processor temperatures; keeps the last ones when the helper is
// missing or says nothing useful. Returns true when both were read.
bool ReadCPUTemp(Works& works);
// ReadCPUTemp on the worker thread: the caller goes on at once and finds the new
// values in works.cpuTemp and works.cpuTemp2 once the helper has answered.
void RequestCPUTemp(Works& works);
// The pure part: first line a number, second line a number at positions 5..8.
bool ParseCpuTempOutput(const std::string& text, float& first, float& second);
