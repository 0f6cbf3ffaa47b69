# Runs after JUCE writes the LV2 bundle's dsp.ttl (cmake -DTTL=<dsp.ttl> -P this file)
# and amends what its generator leaves a host to guess:
#  - the lesson's scale points carry the plain values 0..15 that the parameter's range
#    declares (JUCE 7.0.5 writes the normalised 0..1 there, so a host offering the list
#    would send 0.0667 for the second lesson; JUCE 8 already writes plain values);
#  - Tempo and Output carry their units (units:bpm, units:db);
#  - the lesson and Tempo are integers (rdfs:range atom:Int), the three switches
#    booleans (atom:Bool), so that hosts step and automate them as such; the wrapper
#    reads a value of any of these number types, and answers with floats, which hosts
#    accept for every range;
#  - the maker's e-mail is a mailto: IRI: JUCE writes the address between angle
#    brackets as it is, a relative IRI that readers resolve against the description's
#    own file (an empty one names the file itself), so a bare address gets its scheme
#    and an empty one no foaf:mbox at all;
#  - the latency port is not marked as one (lv2:designation lv2:latency, the port
#    property lv2:reportsLatency): the plug-in has no latency to report, and a host
#    that compensates latency runs such a plug-in once on scratch buffers right after
#    instantiating it and after restoring its state (Ardour 9), where the values the
#    plug-in announces then are lost to it. The port stays, at the same index.
# Running it twice changes nothing.
if(NOT TTL OR NOT EXISTS "${TTL}")
    message(FATAL_ERROR "FixLv2Description: no TTL file given (-DTTL=.../dsp.ttl)")
endif()

cmake_minimum_required(VERSION 3.22)

file(READ "${TTL}" ttl)
set(original "${ttl}")

# One subject's block of statements: from "plug:<name>\n" to the blank line after it.
function(corvane_ttl_block text name out_start out_length)
    string(FIND "${text}" "\nplug:${name}\n" start)
    if(start EQUAL -1)
        message(FATAL_ERROR "FixLv2Description: no parameter '${name}' in ${TTL}")
    endif()
    math(EXPR start "${start} + 1")
    string(SUBSTRING "${text}" ${start} -1 rest)
    string(FIND "${rest}" "\n\n" length)
    if(length EQUAL -1)
        string(LENGTH "${rest}" length)
    endif()
    set(${out_start} ${start} PARENT_SCOPE)
    set(${out_length} ${length} PARENT_SCOPE)
endfunction()

function(corvane_ttl_replace_block text name new_block out)
    corvane_ttl_block("${text}" ${name} start length)
    string(SUBSTRING "${text}" 0 ${start} before)
    math(EXPR after_start "${start} + ${length}")
    string(SUBSTRING "${text}" ${after_start} -1 after)
    set(${out} "${before}${new_block}${after}" PARENT_SCOPE)
endfunction()

# The lesson: the n-th scale point's value becomes n.
corvane_ttl_block("${ttl}" lesson start length)
string(SUBSTRING "${ttl}" ${start} ${length} block)
set(fixed "")
set(index 0)
while(TRUE)
    string(FIND "${block}" "rdf:value " at)
    if(at EQUAL -1)
        break()
    endif()
    math(EXPR value_start "${at} + 10")
    string(SUBSTRING "${block}" 0 ${value_start} head)
    string(SUBSTRING "${block}" ${value_start} -1 tail)
    string(FIND "${tail}" " ;" value_end)
    if(value_end EQUAL -1)
        message(FATAL_ERROR "FixLv2Description: a scale point of 'lesson' without ' ;' in ${TTL}")
    endif()
    string(SUBSTRING "${tail}" ${value_end} -1 tail)
    string(APPEND fixed "${head}${index}")
    set(block "${tail}")
    math(EXPR index "${index} + 1")
endwhile()
string(APPEND fixed "${block}")
if(index LESS 2)
    message(FATAL_ERROR "FixLv2Description: 'lesson' has ${index} scale points in ${TTL}")
endif()
corvane_ttl_replace_block("${ttl}" lesson "${fixed}" ttl)

# Units, right after the label of Tempo and of Output.
foreach(pair "bpm|Tempo|bpm" "volume|Output dB|db")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 label)
    list(GET pair 2 unit)
    corvane_ttl_block("${ttl}" ${name} start length)
    string(SUBSTRING "${ttl}" ${start} ${length} block)
    if(NOT block MATCHES "units:unit")
        string(REPLACE "\trdfs:label \"${label}\" ;\n" "\trdfs:label \"${label}\" ;\n\tunits:unit units:${unit} ;\n" amended "${block}")
        if(amended STREQUAL block)
            message(FATAL_ERROR "FixLv2Description: no label \"${label}\" for '${name}' in ${TTL}")
        endif()
        corvane_ttl_replace_block("${ttl}" ${name} "${amended}" ttl)
    endif()
endforeach()

# Number types, in place of the atom:Float JUCE declares for every parameter.
foreach(pair "lesson|Int" "bpm|Int" "loop|Bool" "click|Bool" "guitar|Bool")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 type)
    corvane_ttl_block("${ttl}" ${name} start length)
    string(SUBSTRING "${ttl}" ${start} ${length} block)
    string(REPLACE "\trdfs:range atom:Float ;\n" "\trdfs:range atom:${type} ;\n" amended "${block}")
    if(NOT amended MATCHES "rdfs:range atom:${type} ;")
        message(FATAL_ERROR "FixLv2Description: no number type for '${name}' in ${TTL}")
    endif()
    corvane_ttl_replace_block("${ttl}" ${name} "${amended}" ttl)
endforeach()

# The maker's e-mail.
string(REGEX MATCH "\tfoaf:mbox <[^>]*> ;\n" mbox_line "${ttl}")
if(mbox_line)
    string(REGEX REPLACE "^\tfoaf:mbox <([^>]*)> ;\n$" "\\1" mbox "${mbox_line}")
    if(mbox STREQUAL "")
        string(REPLACE "\t\tfoaf:mbox <> ;\n" "" ttl "${ttl}")
    elseif(NOT mbox MATCHES "^[a-zA-Z][a-zA-Z0-9+.-]*:")
        string(REPLACE "foaf:mbox <${mbox}> ;" "foaf:mbox <mailto:${mbox}> ;" ttl "${ttl}")
    endif()
endif()

# The latency port: the same port, without the marks of one. JUCE writes its block as
# "a lv2:OutputPort , lv2:ControlPort ;", the designation, then symbol "latency".
set(latency_mark "\t\ta lv2:OutputPort , lv2:ControlPort ;\n\t\tlv2:designation lv2:latency ;\n\t\tlv2:symbol \"latency\" ;\n")
string(REPLACE "${latency_mark}" "\t\ta lv2:OutputPort , lv2:ControlPort ;\n\t\tlv2:symbol \"latency\" ;\n" ttl "${ttl}")
string(FIND "${ttl}" "\t\tlv2:symbol \"latency\" ;\n" latency_at)
if(latency_at EQUAL -1)
    message(FATAL_ERROR "FixLv2Description: no port with the symbol \"latency\" in ${TTL}")
endif()
string(SUBSTRING "${ttl}" ${latency_at} -1 latency_block)
string(FIND "${latency_block}" "\t]" latency_end)
string(SUBSTRING "${latency_block}" 0 ${latency_end} latency_block)
string(REPLACE "lv2:reportsLatency , " "" latency_amended "${latency_block}")
string(REPLACE "${latency_block}" "${latency_amended}" ttl "${ttl}")
if(ttl MATCHES "lv2:latency" OR ttl MATCHES "reportsLatency")
    message(FATAL_ERROR "FixLv2Description: the latency port of ${TTL} is still marked as one")
endif()

if(NOT ttl STREQUAL original)
    file(WRITE "${TTL}" "${ttl}")
endif()
