/*
 * Japanese gets the katakana name, and every other language gets "Velquist".
 */
#include "app/shell/product_name.h"

namespace velquist {

std::string product_name(UiLanguage language) {
  return language == UiLanguage::Ja ? "ベルキス" : "Velquist";
}

}  // namespace velquist
