// One driver's table for halvexctl, compiled with that driver's copy
// (HALVEXCTL_SEAM_TABLE names it, HALVEXCTL_SEAM_DRIVER the driver).
#include "seam.h"

namespace halvexctl {

extern const Seam HALVEXCTL_SEAM_TABLE;
const Seam HALVEXCTL_SEAM_TABLE = {
    HALVEXCTL_SEAM_DRIVER,
    {
        FT_ListDevices,
        FT_Open,
        FT_SetTimeouts,
        FT_GetDeviceInfo,
        FT_SetLatencyTimer,
        FT_SetFlowControl,
        FT_SetBaudRate,
        FT_SetDataCharacteristics,
        FT_SetDtr,
        FT_Write,
        FT_Read,
        FT_GetModemStatus,
        FT_Close,
    },
};

}  // namespace halvexctl
