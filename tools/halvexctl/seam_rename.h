// Included before every file of a driver's second copy in halvexctl: the
// driver operations get the names HALVEXCTL_SEAM_PREFIX_…, so that copies of
// several drivers live in one program beside the library's own.
#ifndef HALVEXCTL_SEAM_RENAME_H
#define HALVEXCTL_SEAM_RENAME_H

#define HALVEXCTL_SEAM_CAT2(a, b) a##b
#define HALVEXCTL_SEAM_CAT(a, b) HALVEXCTL_SEAM_CAT2(a, b)
#define HALVEXCTL_SEAM_NAME(op) HALVEXCTL_SEAM_CAT(HALVEXCTL_SEAM_PREFIX, op)

#define FT_ListDevices HALVEXCTL_SEAM_NAME(_ListDevices)
#define FT_Open HALVEXCTL_SEAM_NAME(_Open)
#define FT_SetTimeouts HALVEXCTL_SEAM_NAME(_SetTimeouts)
#define FT_GetDeviceInfo HALVEXCTL_SEAM_NAME(_GetDeviceInfo)
#define FT_SetLatencyTimer HALVEXCTL_SEAM_NAME(_SetLatencyTimer)
#define FT_SetFlowControl HALVEXCTL_SEAM_NAME(_SetFlowControl)
#define FT_SetBaudRate HALVEXCTL_SEAM_NAME(_SetBaudRate)
#define FT_SetDataCharacteristics HALVEXCTL_SEAM_NAME(_SetDataCharacteristics)
#define FT_SetDtr HALVEXCTL_SEAM_NAME(_SetDtr)
#define FT_Write HALVEXCTL_SEAM_NAME(_Write)
#define FT_Read HALVEXCTL_SEAM_NAME(_Read)
#define FT_GetModemStatus HALVEXCTL_SEAM_NAME(_GetModemStatus)
#define FT_Close HALVEXCTL_SEAM_NAME(_Close)

#endif  // HALVEXCTL_SEAM_RENAME_H
