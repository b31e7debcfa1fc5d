# The dictionary of the client's texts is part of the build: a missing or broken file
# stops the configuration instead of producing a client that shows keys as texts.
#
#   include(DictionaryCheck)  parlora_check_dictionary(<dir>)
#   cmake -DPARLORA_DICTIONARY_DIR=<dir> -P cmake/DictionaryCheck.cmake
#
# <dir> must hold en.json and tr.json, each a non-empty JSON object of texts.
function(parlora_check_dictionary dir)
  foreach(lang en tr)
    set(file "${dir}/${lang}.json")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "Parlora dictionary: ${file} is missing")
    endif()
    file(READ "${file}" content)
    string(JSON type ERROR_VARIABLE problem TYPE "${content}")
    if(problem)
      message(FATAL_ERROR "Parlora dictionary: ${file} is not valid JSON: ${problem}")
    endif()
    if(NOT type STREQUAL "OBJECT")
      message(FATAL_ERROR "Parlora dictionary: ${file} is not a JSON object")
    endif()
    string(JSON count LENGTH "${content}")
    if(count EQUAL 0)
      message(FATAL_ERROR "Parlora dictionary: ${file} has no texts")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED PARLORA_DICTIONARY_DIR)
  parlora_check_dictionary("${PARLORA_DICTIONARY_DIR}")
endif()
