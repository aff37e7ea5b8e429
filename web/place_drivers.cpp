// The GDAL drivers of the page's place module. A place is made from GeoTIFF
// tiles through GDAL's virtual and in-memory datasets, and nothing else is
// opened or written there; GDAL's build always makes a few more drivers
// (Erdas Imagine, Shapefile, MapInfo, KML, GeoJSON), which its
// GDALAllRegister() would register and so link. The module is linked with
// --wrap=GDALAllRegister, so the import's call lands here and registers
// only what a place uses, and the linker leaves the rest out. The GPX and
// KML vector drivers read the GPS track a place may be made around (the
// import's --track, through tools/track).
#include <gdal_frmts.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

extern "C" void __wrap_GDALAllRegister() {
    GDALRegister_VRT();
    GDALRegister_Derived();
    GDALRegister_GTiff();
    GDALRegister_COG();
    GDALRegister_MEM();
    RegisterOGRGPX();
    RegisterOGRKML();
}
