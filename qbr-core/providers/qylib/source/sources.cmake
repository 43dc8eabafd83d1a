list(APPEND QBR_CORE_SOURCES
  qbr-core/providers/qylib/source/CorxList.cpp
  qbr-core/providers/qylib/source/qyInputStream.cpp
  qbr-core/providers/qylib/source/qyStack.cpp
  qbr-core/providers/qylib/source/qyStringBuffer.cpp
  qbr-core/providers/qylib/source/qyTable.cpp
  qbr-core/providers/qylib/source/qyutils.cpp
  qbr-core/providers/qylib/source/qyXmlNode.cpp
  qbr-core/providers/qylib/source/qyXmlParser.cpp
)
