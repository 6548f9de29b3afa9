// Orientation: how a sheet lies. Each case prints in one (base/Cases), and
// the printer interface is set to it (covers/PrinterDevice).
#pragma once

enum class TPrinterOrientation { Portrait, Landscape };
