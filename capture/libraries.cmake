# RTP audio codecs of the stream decoders (each behind its adapter) and the resampler.
pkg_check_modules(RTP_CODECS REQUIRED IMPORTED_TARGET opus speexdsp libbcg729 libavcodec libavutil)
find_library(GSM_LIBRARY gsm REQUIRED)
target_link_libraries(zyr_capture_core PRIVATE PkgConfig::RTP_CODECS ${GSM_LIBRARY})
# Regular expressions of the extension list (extensions.txt).
find_package(Boost REQUIRED COMPONENTS regex)
target_link_libraries(zyr_capture_core PRIVATE Boost::regex)
