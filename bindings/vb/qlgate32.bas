Attribute VB_Name = "qlgate32"
' qlgate32 for VB6 and VBA: the records and the six exports of qlgate32.h.
'
' 32-bit VB6 and VBA call qlgate32_stdcall.dll (Declare calls stdcall only);
' 64-bit VBA (Office 64-bit) calls qlgate64.dll. Each Type has the C field
' order with every padding byte written out, for the C layout of the
' bitness in use (#If Win64: the 64-bit layout).
'
' Checked, not run: no VB runtime runs where this module is built. The check
' (check_layout.py beside it) reads this file, computes each Type's offsets
' by VB's documented rules (each member aligned to the smaller of its size
' and 4, on Win64 8-byte members to 8; a String * N member passed to a
' Declare as N single-byte characters) for VB6, 32-bit VBA and 64-bit VBA,
' and compares them with the C compiler's layout of the i386 and the x86_64
' build. It also checks the Declares and the size constants.
'
' Fixed-length strings are ANSI in the records the DLL sees. VB pads them
' with spaces, which the library would read as part of the text: end every
' text with a zero, account.username = "demo" & vbNullChar (so a String * N
' holds at most N - 1 characters). The batch items
' are Byte arrays instead, since the DLL reads them from memory as an array
' (a String * N inside a Type is kept as Unicode until a Declare converts it).
' User names, passwords, senders and numbers go into the gateway's form as
' they stand: keep & and = out of them, or form-encode them (%26, %3D).
Option Explicit

Public Const QLON_SERVER_SOUTH_AFRICA As Long = 1
Public Const QLON_SERVER_UK As Long = 2
Public Const QLON_SERVER_USA As Long = 3
Public Const QLON_SERVER_GERMANY As Long = 4
Public Const QLON_SERVER_SPAIN As Long = 5
Public Const QLON_SERVER_INTERNATIONAL As Long = 6
Public Const QLON_SERVER_UK_COMMUNITY As Long = 7
Public Const QLON_SERVER_COMMUNITY As Long = 8
Public Const QLON_SERVER_CUSTOM As Long = 9

Public Const SMSAPI_ERR_SERVER_ID As Long = -7
Public Const SMSAPI_ERR_SEND_TIME As Long = -8
Public Const SMSAPI_ERR_STOP_DUP_ID As Long = -10
Public Const SMSAPI_ERR_BUFFER_TOO_SMALL As Long = -11
Public Const SMSAPI_OK As Long = 200
Public Const SMSAPI_ERR_MESSAGE_ENCODE As Long = 1208
Public Const SMSAPI_ERR_PROXY_TOO_LONG As Long = 122

' The sizes smsapi_initialize_defaults tells the records apart by (LenB of a
' Type counts its strings as Unicode: pass these instead).
#If Win64 Then
Public Const SMSAPI_RESPONSE_SIZE As Long = 24
Public Const SMSAPI_BATCHINFO_SIZE As Long = 296
Public Const SMSAPI_MESSAGEINFO_SIZE As Long = 456
Public Const SMSAPI_ACCOUNTINFO_SIZE As Long = 584
Public Const SMSAPI_NETWORKCONFIGURATION_SIZE As Long = 800
#Else
Public Const SMSAPI_RESPONSE_SIZE As Long = 12
Public Const SMSAPI_BATCHINFO_SIZE As Long = 288
Public Const SMSAPI_MESSAGEINFO_SIZE As Long = 452
Public Const SMSAPI_ACCOUNTINFO_SIZE As Long = 584
Public Const SMSAPI_NETWORKCONFIGURATION_SIZE As Long = 788
#End If
Public Const SMSAPI_BATCHITEM_SIZE As Long = 182

Public Type SMSAPI_RESPONSE
    buffer_size As Long           ' in: capacity of buffer; out: size needed after -11
#If Win64 Then
    padding_4(0 To 3) As Byte
    buffer As LongPtr             ' VarPtr(bytes(0)) of the caller's Byte array
    result_code As Long
    padding_20(0 To 3) As Byte
#ElseIf VBA7 Then
    buffer As LongPtr
    result_code As Long
#Else
    buffer As Long
    result_code As Long
#End If
End Type

Public Type SMSAPI_NETWORKCONFIGURATION
    reserved_flag As Byte
    use_https As Byte
#If Win64 Then
    padding_2(0 To 5) As Byte
    window As LongPtr
#ElseIf VBA7 Then
    padding_2(0 To 1) As Byte
    window As LongPtr
#Else
    padding_2(0 To 1) As Byte
    window As Long
#End If
    access_type As Long           ' 0 system settings, 1 direct, 3 proxy_host
    server_port As Long           ' -1: the request's default port
    proxy_port As Long
    proxy_host As String * 256
    proxy_username As String * 256
    proxy_password As String * 256
#If Win64 Then
    padding_796(0 To 3) As Byte
#End If
End Type

Public Type SMSAPI_ACCOUNTINFO
    username As String * 161
    password As String * 161
    padding_322(0 To 1) As Byte
    server_id As Long             ' a QLON_SERVER value; the default 0 is refused
    custom_host As String * 256
End Type

Public Type SMSAPI_MESSAGEINFO
#If VBA7 Then
    msisdn As LongPtr             ' VarPtr(bytes(0)) of a zero-terminated ANSI text
#Else
    msisdn As Long
#End If
    message As String * 161
    sender As String * 256
    allow_concat_text_sms As Byte
#If Win64 Then
    padding_426(0 To 1) As Byte
#Else
    padding_422(0 To 1) As Byte
#End If
    concat_text_sms_max_parts As Long
    scheduled As Byte
    send_time As String * 15      ' YYYYMMDDHHMMSS, local time
    msg_class As Long
    stop_dup_id As Long           ' unsigned in C
End Type

Public Type SMSAPI_BATCHITEM
    msisdn(0 To 20) As Byte
    message(0 To 160) As Byte
End Type

Public Type SMSAPI_BATCHINFO
#If VBA7 Then
    items As LongPtr              ' VarPtr(items(0)) of an array of SMSAPI_BATCHITEM
#Else
    items As Long
#End If
    item_count As Long
    sender As String * 256
    scheduled As Byte
    send_time As String * 15
    msg_class As Long
    stop_dup_id As Long
#If Win64 Then
    padding_292(0 To 3) As Byte
#End If
End Type

#If VBA7 Then
#If Win64 Then
Public Declare PtrSafe Function smsapi_initialize_defaults Lib "qlgate64.dll" (ByRef record As Any, ByVal record_size As Long) As Byte
Public Declare PtrSafe Function smsapi_getcredits Lib "qlgate64.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare PtrSafe Function smsapi_sendsms Lib "qlgate64.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByRef message As SMSAPI_MESSAGEINFO, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare PtrSafe Function smsapi_sendbatch Lib "qlgate64.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByRef batch As SMSAPI_BATCHINFO, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare PtrSafe Function smsapi_getreport Lib "qlgate64.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByVal batch_id As Long, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare PtrSafe Function smsapi_getinbox Lib "qlgate64.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByVal last_retrieved_id As Long, ByRef response As SMSAPI_RESPONSE) As Byte
#Else
Public Declare PtrSafe Function smsapi_initialize_defaults Lib "qlgate32_stdcall.dll" (ByRef record As Any, ByVal record_size As Long) As Byte
Public Declare PtrSafe Function smsapi_getcredits Lib "qlgate32_stdcall.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare PtrSafe Function smsapi_sendsms Lib "qlgate32_stdcall.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByRef message As SMSAPI_MESSAGEINFO, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare PtrSafe Function smsapi_sendbatch Lib "qlgate32_stdcall.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByRef batch As SMSAPI_BATCHINFO, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare PtrSafe Function smsapi_getreport Lib "qlgate32_stdcall.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByVal batch_id As Long, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare PtrSafe Function smsapi_getinbox Lib "qlgate32_stdcall.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByVal last_retrieved_id As Long, ByRef response As SMSAPI_RESPONSE) As Byte
#End If
#Else
Public Declare Function smsapi_initialize_defaults Lib "qlgate32_stdcall.dll" (ByRef record As Any, ByVal record_size As Long) As Byte
Public Declare Function smsapi_getcredits Lib "qlgate32_stdcall.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare Function smsapi_sendsms Lib "qlgate32_stdcall.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByRef message As SMSAPI_MESSAGEINFO, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare Function smsapi_sendbatch Lib "qlgate32_stdcall.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByRef batch As SMSAPI_BATCHINFO, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare Function smsapi_getreport Lib "qlgate32_stdcall.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByVal batch_id As Long, ByRef response As SMSAPI_RESPONSE) As Byte
Public Declare Function smsapi_getinbox Lib "qlgate32_stdcall.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As SMSAPI_ACCOUNTINFO, ByVal last_retrieved_id As Long, ByRef response As SMSAPI_RESPONSE) As Byte
#End If

' Points a response record at a Byte array of its own (call before
' smsapi_initialize_defaults, which clears that buffer). Keep the array alive
' and unresized until the call is over.
Public Sub SmsApiUseBuffer(ByRef response As SMSAPI_RESPONSE, ByRef bytes() As Byte)
    response.buffer = VarPtr(bytes(LBound(bytes)))
    response.buffer_size = UBound(bytes) - LBound(bytes) + 1
End Sub

' The zero-terminated text the library wrote into a response's Byte array.
Public Function SmsApiResponseText(ByRef bytes() As Byte) As String
    Dim length As Long
    length = 0
    Do While LBound(bytes) + length <= UBound(bytes)
        If bytes(LBound(bytes) + length) = 0 Then Exit Do
        length = length + 1
    Loop
    If length = 0 Then
        SmsApiResponseText = ""
    Else
        SmsApiResponseText = StrConv(LeftB$(bytes, length), vbUnicode)
    End If
End Function

' Whether a delivery status of a report is final (docs/api.md, Delivery
' states): poll until every recipient's is. 0 (in progress), 1 (scheduled),
' 64 (delayed) and the transient and unknown states are not.
Public Function SmsApiIsFinal(ByVal status As Long) As Boolean
    Select Case status
    Case 11, 22 To 33, 40, 50 To 54, 57
        SmsApiIsFinal = True
    Case Else
        SmsApiIsFinal = False
    End Select
End Function

' A zero-terminated ANSI copy of text, for SMSAPI_MESSAGEINFO.msisdn:
' message.msisdn = VarPtr(numbers(0)) with numbers = SmsApiAnsiText("...").
Public Function SmsApiAnsiText(ByVal text As String) As Byte()
    SmsApiAnsiText = StrConv(text & vbNullChar, vbFromUnicode)
End Function

' One batch item; raises error 5 when the number (20) or the text (160
' characters) is too long for its field.
Public Function SmsApiBatchItem(ByVal number As String, ByVal text As String) As SMSAPI_BATCHITEM
    Dim item As SMSAPI_BATCHITEM
    Dim ansi() As Byte
    Dim i As Long
    ansi = FieldBytes(number, 20, "number")
    For i = 0 To UBound(ansi): item.msisdn(i) = ansi(i): Next i
    ansi = FieldBytes(text, 160, "text")
    For i = 0 To UBound(ansi): item.message(i) = ansi(i): Next i
    SmsApiBatchItem = item
End Function

' The ANSI bytes of text with its terminating zero; error 5 when the text is
' over limit characters.
Private Function FieldBytes(ByVal text As String, ByVal limit As Long, ByVal what As String) As Byte()
    Dim ansi() As Byte
    ansi = StrConv(text & vbNullChar, vbFromUnicode)
    If UBound(ansi) > limit Then Err.Raise 5, "SmsApiBatchItem", what & " over " & limit & " characters"
    FieldBytes = ansi
End Function
