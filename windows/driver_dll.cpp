// A drop-in ftd2xx.dll: the driver's code comes whole from its static library
// and windows/ftd2xx-<arch>.def names the 13 operations it exports.
