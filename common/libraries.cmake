# Libraries of the codecs (libgsm), the passphrase cipher (OpenSSL libcrypto) and the
# packed activity log and score forms (zlib).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm REQUIRED)
find_library(GSM_LIBRARY gsm REQUIRED)
target_include_directories(zyr_common PRIVATE ${GSM_INCLUDE_DIR})
target_link_libraries(zyr_common PUBLIC OpenSSL::Crypto ZLIB::ZLIB ${GSM_LIBRARY})
