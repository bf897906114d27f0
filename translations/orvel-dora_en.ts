<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The program's texts are written in English; this file only gives the
     English singular of the texts that count something, which a source text
     alone cannot carry. -->
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>RoomChatPage</name>
    <message numerus="yes">
        <source>%n people</source>
        <translation>
            <numerusform>%n person</numerusform>
            <numerusform>%n people</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n people • %1</source>
        <translation>
            <numerusform>%n person • %1</numerusform>
            <numerusform>%n people • %1</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>RoomsPage</name>
    <message numerus="yes">
        <source>%1 • %n people • %2</source>
        <translation>
            <numerusform>%1 • %n person • %2</numerusform>
            <numerusform>%1 • %n people • %2</numerusform>
        </translation>
    </message>
</context>
</TS>
