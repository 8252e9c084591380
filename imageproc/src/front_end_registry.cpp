// Registers the image-processing front ends with the chain assembly of the driver framework.
#include "imageproc/front_end_registry.h"

#include "driver_framework/driver.h"
#include "imageproc/bayer_conversion_func.h"
#include "imageproc/color_twist_func.h"
#include "imageproc/decoupler_func.h"
#include "imageproc/defective_pixels_func.h"
#include "imageproc/format_reinterpreter_func.h"
#include "imageproc/gain_offset_knee_func.h"
#include "imageproc/image_format_convert_func.h"
#include "imageproc/image_proc_func_channel_split.h"
#include "imageproc/image_proc_func_lut.h"
#include "imageproc/image_proc_func_mirror.h"
#include "imageproc/image_proc_func_polarized_data_extraction.h"
#include "imageproc/image_proc_func_watermark.h"
#include "imageproc/image_rotate_func.h"
#include "imageproc/pixel_correction_func.h"
#include "imageproc/soft_scaler_func.h"

namespace zo {

void RegisterImageProcessingFrontEnds() {
  SetFrontEndFactory(foiDecoupler, &CreateDecouplerFunc);
  SetFrontEndFactory(foiFormatConvertInternal, &CreateImageFormatConvertFuncInternal);
  SetFrontEndFactory(foiFormatReinterpreter, &CreateFormatReinterpreterFunc);
  SetFrontEndFactory(foiDefectivePixels, &CreateDefectivePixelsFunc);
  SetFrontEndFactory(foiDarkCurrent, &CreateDarkCurrentFunc);
  SetFrontEndFactory(foiFlatField, &CreateFlatFieldFunc);
  SetFrontEndFactory(foiLUT, &CreateImageProcFuncLUT);
  SetFrontEndFactory(foiMirror, &CreateImageProcFuncMirror);
  SetFrontEndFactory(foiGainOffsetKnee, &CreateGainOffsetKneeFunc);
  SetFrontEndFactory(foiBayer, &CreateBayerConversionFunc);
  SetFrontEndFactory(foiColorTwist, &CreateColorTwistFunc);
  SetFrontEndFactory(foiSoftScaler, &CreateSoftScalerFunc);
  SetFrontEndFactory(foiFormatConvertWithProperties, &CreateImageFormatConvertFuncWithProperties);
  SetFrontEndFactory(foiWatermark, &CreateImageProcFuncWatermark);
  SetFrontEndFactory(foiChannelSplit, &CreateImageProcFuncChannelSplit);
  SetFrontEndFactory(foiPolarizedDataExtraction, &CreateImageProcFuncPolarizedDataExtraction);
  SetFrontEndFactory(foiRotate, &CreateImageRotateFunc);
}

}  // namespace zo
