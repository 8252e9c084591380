#!/usr/bin/env python3
"""Lists the registers of a GenICam description on the port "Device": access mode, address, name, one a line.
A register whose feature can be locked (pIsLocked) is listed with the access mode LOCKED."""
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
ns = root.tag[:root.tag.index('}') + 1] if root.tag.startswith('{') else ''


def text(element, tag):
    child = element.find(ns + tag)
    return None if child is None or child.text is None else child.text.strip()


locked = {text(e, 'pValue') for e in root if e.find(ns + 'pIsLocked') is not None}
for e in root:
    if e.tag[len(ns):] not in ('IntReg', 'MaskedIntReg', 'FloatReg', 'StringReg', 'Register'):
        continue
    if text(e, 'pPort') != 'Device' or text(e, 'Address') is None:
        continue
    name = e.get('Name')
    print('LOCKED' if name in locked else text(e, 'AccessMode'), text(e, 'Address'), name)
