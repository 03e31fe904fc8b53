Attribute VB_Name = "qlgate32Sms"
' One call per task over qlgate32.bas (import both modules): SmsConnect once,
' then SmsCredits, SmsSend, SmsSendBatch, SmsReport and SmsInbox.
'
' Every failure is raised with Err.Raise: Err.Number is one of the SMS_E_*
' kinds below, Err.Description the library's or the gateway's text with its
' code. SmsErrorCode, SmsErrorMayHaveBeenSent and SmsErrorStopDupId tell the
' rest of the last failure: after a send that may have reached the gateway,
' send again with SmsErrorStopDupId and the gateway drops the copy.
'
' Texts are converted here, once, from VB's Unicode to the system's ANSI code
' page (as a Declare converts a String * N), and each is checked against its
' field before anything is sent.
Option Explicit

Public Const SMS_E_REFUSED As Long = vbObjectError + 513        ' refused before sending: nothing went out
Public Const SMS_E_AUTHENTICATION As Long = vbObjectError + 514 ' gateway status 23: user name or password
Public Const SMS_E_DATA As Long = vbObjectError + 515           ' gateway status 24: a field refused
Public Const SMS_E_CREDIT As Long = vbObjectError + 516         ' gateway status 25: not enough credits
Public Const SMS_E_GATEWAY As Long = vbObjectError + 517        ' another gateway status, or a reply not understood
Public Const SMS_E_TRANSPORT As Long = vbObjectError + 518      ' the exchange failed: HTTP status or platform code

Public Type SmsSubmission
    BatchId As Long               ' for SmsReport
    Scheduled As Boolean          ' SCHEDULED: delivered at its send time
    StatusText As String          ' IN_PROGRESS or SCHEDULED
    StopDupId As Long             ' unsigned in C: the same 32 bits
End Type

Public Type SmsDelivery
    Number As String
    Status As Long                ' SmsApiIsFinal(Status): it will not change
    StatusText As String
    ChangedAt As Date             ' local time
    Ref As String                 ' <batch id>.<n>
    Parts As Long                 ' credits charged for this recipient
End Type

' What a text takes (SmsCountParts): the gateway charges one credit per part
' and recipient.
Public Type SmsParts
    Parts As Long                 ' 0 for an empty text; over 1 needs SmsMultiPart True
    Encoding As String            ' GSM-7 or UCS-2, as qlgate names them
    Units As Long                 ' septets (GSM-7) or UTF-16 units (UCS-2)
    UnitsPerPart As Long          ' 160 or 70 alone, 153 or 67 each when concatenated
End Type

Public Type SmsInboxMessage
    Id As Long                    ' the highest is the next call's lastId
    FromNumber As String
    Text As String
    ReceivedAt As Date            ' local time
    ToNumber As String
    ReplyTo As String
End Type

' Large enough for every submission's and most queries' replies; a query
' whose reply is longer is made once more with the size the library asked.
Private Const REPLY_SIZE As Long = 65536
Private Const SOURCE_PREFIX As String = "qlgate32."

' Units one part holds: a single message, or each part of a concatenated one.
Private Const GSM7_SINGLE_PART As Long = 160
Private Const GSM7_CONCAT_PART As Long = 153
Private Const UCS2_SINGLE_PART As Long = 70
Private Const UCS2_CONCAT_PART As Long = 67
' The GSM 03.38 default alphabet by position, as code points of four hex
' digits; 1B, the escape to the extension table, stands in its place and is
' no character of its own.
Private Const GSM_BASIC As String = " 0040 00A3 0024 00A5 00E8 00E9 00F9 00EC 00F2 00C7 000A 00D8 00F8 000D 00C5 00E5" & _
    " 0394 005F 03A6 0393 039B 03A9 03A0 03A8 03A3 0398 039E 001B 00C6 00E6 00DF 00C9" & _
    " 0020 0021 0022 0023 00A4 0025 0026 0027 0028 0029 002A 002B 002C 002D 002E 002F" & _
    " 0030 0031 0032 0033 0034 0035 0036 0037 0038 0039 003A 003B 003C 003D 003E 003F" & _
    " 00A1 0041 0042 0043 0044 0045 0046 0047 0048 0049 004A 004B 004C 004D 004E 004F" & _
    " 0050 0051 0052 0053 0054 0055 0056 0057 0058 0059 005A 00C4 00D6 00D1 00DC 00A7" & _
    " 00BF 0061 0062 0063 0064 0065 0066 0067 0068 0069 006A 006B 006C 006D 006E 006F" & _
    " 0070 0071 0072 0073 0074 0075 0076 0077 0078 0079 007A 00E4 00F6 00F1 00FC 00E0"
' The extension table: each is sent as the escape and one more septet.
Private Const GSM_EXTENSION As String = " 000C 005E 007B 007D 005C 005B 007E 005D 007C 20AC"
' Windows-1252 at 80 to 9F; the unassigned bytes keep their C1 code points.
Private Const CP1252_HIGH As String = " 20AC 0081 201A 0192 201E 2026 2020 2021 02C6 2030 0160 2039 0152 008D 017D 008F" & _
    " 0090 2018 2019 201C 201D 2022 2013 2014 02DC 2122 0161 203A 0153 009D 017E 0178"

Private mNetwork As SMSAPI_NETWORKCONFIGURATION
Private mAccount As SMSAPI_ACCOUNTINFO
Private mConnected As Boolean
Private mAllowConcat As Boolean
Private mMaxParts As Long
Private mErrorCode As Long
Private mMayHaveBeenSent As Boolean
Private mStopDupId As Long

' The account and the gateway for every later call. host and port are for
' QLON_SERVER_CUSTOM (a port of -1 keeps the request's default).
Public Sub SmsConnect(ByVal username As String, ByVal password As String, ByVal serverId As Long, _
                      Optional ByVal host As String = "", Optional ByVal port As Long = -1, _
                      Optional ByVal useHttps As Boolean = False)
    Const PROC As String = "SmsConnect"
    ClearError
    mConnected = False
    smsapi_initialize_defaults mNetwork, SMSAPI_NETWORKCONFIGURATION_SIZE
    smsapi_initialize_defaults mAccount, SMSAPI_ACCOUNTINFO_SIZE
    mAccount.username = FieldText(username, 160, "user name", PROC)
    mAccount.password = FieldText(password, 160, "password", PROC)
    mAccount.custom_host = FieldText(host, 255, "host", PROC)
    mAccount.server_id = serverId
    mNetwork.server_port = port
    If useHttps Then mNetwork.use_https = 1
    mConnected = True
End Sub

' Long texts: let the gateway send a text as several parts (each charged),
' at most maxParts of them (0: the gateway's limit). Applies to SmsSend.
Public Sub SmsMultiPart(ByVal allow As Boolean, Optional ByVal maxParts As Long = 0)
    If maxParts < 0 Then Err.Raise 5, SOURCE_PREFIX & "SmsMultiPart", "maxParts below 0"
    mAllowConcat = allow
    mMaxParts = maxParts
End Sub

' The account's credit balance.
Public Function SmsCredits() As Double
    Const PROC As String = "SmsCredits"
    Dim response As SMSAPI_RESPONSE
    Dim bytes() As Byte
    Dim reply As String
    ClearError
    RequireConnected PROC
    Prepare response, bytes, REPLY_SIZE
    reply = Outcome(PROC, smsapi_getcredits(mNetwork, mAccount, response), response, bytes, False)
    If InStr(reply, "|") > 0 Or Len(reply) = 0 Or reply Like "*[!0-9.-]*" Then Refusal PROC, reply, False
    SmsCredits = Val(reply)
End Function

' Sends text to numbers (comma-separated), now or at sendAt (a local Date).
' Pass the StopDupId of a failed attempt to send it again without a second
' delivery; 0 takes a new one.
Public Function SmsSend(ByVal numbers As String, ByVal text As String, Optional ByVal sender As String = "", _
                        Optional ByVal sendAt As Variant, Optional ByVal stopDupId As Long = 0) As SmsSubmission
    Const PROC As String = "SmsSend"
    Dim message As SMSAPI_MESSAGEINFO
    Dim response As SMSAPI_RESPONSE
    Dim bytes() As Byte
    Dim recipients() As Byte
    Dim answered As Byte
    ClearError
    RequireConnected PROC
    smsapi_initialize_defaults message, SMSAPI_MESSAGEINFO_SIZE
    If stopDupId <> 0 Then message.stop_dup_id = stopDupId
    mStopDupId = message.stop_dup_id
    message.message = FieldText(text, 160, "text", PROC)
    message.sender = FieldText(sender, 255, "sender", PROC)
    If mAllowConcat Then message.allow_concat_text_sms = 1 Else message.allow_concat_text_sms = 0
    If mAllowConcat And mMaxParts > 0 Then message.concat_text_sms_max_parts = mMaxParts
    If Not IsMissing(sendAt) Then
        message.scheduled = 1
        message.send_time = SmsSendTime(CDate(sendAt)) & vbNullChar
    End If
    recipients = SmsApiAnsiText(numbers)
    message.msisdn = VarPtr(recipients(0))
    Prepare response, bytes, REPLY_SIZE
    answered = smsapi_sendsms(mNetwork, mAccount, message, response)
    SmsSend = Submission(PROC, Outcome(PROC, answered, response, bytes, True), message.stop_dup_id)
End Function

' Sends texts(i) to numbers(i), one message each, in one request (the two
' arrays alike in bounds). sendAt and stopDupId as for SmsSend.
Public Function SmsSendBatch(ByRef numbers() As String, ByRef texts() As String, _
                             Optional ByVal sender As String = "", Optional ByVal sendAt As Variant, _
                             Optional ByVal stopDupId As Long = 0) As SmsSubmission
    Const PROC As String = "SmsSendBatch"
    Dim batch As SMSAPI_BATCHINFO
    Dim response As SMSAPI_RESPONSE
    Dim items() As SMSAPI_BATCHITEM
    Dim bytes() As Byte
    Dim answered As Byte
    Dim i As Long, count As Long
    ClearError
    RequireConnected PROC
    count = ItemCount(numbers)
    If count < 1 Or ItemCount(texts) <> count Then
        Fail PROC, SMS_E_REFUSED, 0, "numbers and texts must be two arrays of one size", False
    End If
    If LBound(texts) <> LBound(numbers) Then
        Fail PROC, SMS_E_REFUSED, 0, "numbers and texts must be two arrays of one size", False
    End If
    smsapi_initialize_defaults batch, SMSAPI_BATCHINFO_SIZE
    If stopDupId <> 0 Then batch.stop_dup_id = stopDupId
    mStopDupId = batch.stop_dup_id
    ReDim items(0 To count - 1)
    For i = 0 To count - 1
        FieldText numbers(LBound(numbers) + i), 20, "number " & (LBound(numbers) + i), PROC
        FieldText texts(LBound(texts) + i), 160, "text " & (LBound(texts) + i), PROC
        items(i) = SmsApiBatchItem(numbers(LBound(numbers) + i), texts(LBound(texts) + i))
    Next i
    batch.items = VarPtr(items(0))
    batch.item_count = count
    batch.sender = FieldText(sender, 255, "sender", PROC)
    If Not IsMissing(sendAt) Then
        batch.scheduled = 1
        batch.send_time = SmsSendTime(CDate(sendAt)) & vbNullChar
    End If
    Prepare response, bytes, REPLY_SIZE
    answered = smsapi_sendbatch(mNetwork, mAccount, batch, response)
    SmsSendBatch = Submission(PROC, Outcome(PROC, answered, response, bytes, True), batch.stop_dup_id)
End Function

' The delivery report of a submission: fills deliveries (one per recipient)
' and returns their number (0 leaves the array erased).
Public Function SmsReport(ByVal batchId As Long, ByRef deliveries() As SmsDelivery) As Long
    Const PROC As String = "SmsReport"
    Dim response As SMSAPI_RESPONSE
    Dim bytes() As Byte
    Dim answered As Byte
    Dim lines() As String, fields() As String
    Dim i As Long, count As Long, attempt As Long, size As Long
    ClearError
    RequireConnected PROC
    Erase deliveries
    If batchId = 0 Then Fail PROC, SMS_E_REFUSED, 0, "batch id 0", False
    size = REPLY_SIZE
    For attempt = 1 To 2
        Prepare response, bytes, size
        answered = smsapi_getreport(mNetwork, mAccount, batchId, response)
        If answered = 0 Or response.result_code <> SMSAPI_ERR_BUFFER_TOO_SMALL Then Exit For
        size = response.buffer_size
    Next attempt
    lines = Listing(PROC, Outcome(PROC, answered, response, bytes, False), "REPORT")
    count = UBound(lines)
    If count > 0 Then ReDim deliveries(0 To count - 1)
    For i = 1 To UBound(lines)
        fields = Split(lines(i), "|")
        If UBound(fields) <> 5 Then Refusal PROC, lines(i), False
        With deliveries(i - 1)
            .Status = NumberField(PROC, fields(0))
            .Number = fields(1)
            .StatusText = fields(2)
            .ChangedAt = GatewayTime(PROC, fields(3))
            .Ref = fields(4)
            .Parts = NumberField(PROC, fields(5))
        End With
    Next i
    SmsReport = count
End Function

' Whether every delivery of a report is final: poll until it is.
Public Function SmsAllFinal(ByRef deliveries() As SmsDelivery, ByVal count As Long) As Boolean
    Dim i As Long
    For i = 0 To count - 1
        If Not SmsApiIsFinal(deliveries(i).Status) Then Exit Function
    Next i
    SmsAllFinal = True
End Function

' The messages received after lastId (0: all): fills messages and returns
' their number (0 leaves the array erased).
Public Function SmsInbox(ByVal lastId As Long, ByRef messages() As SmsInboxMessage) As Long
    Const PROC As String = "SmsInbox"
    Dim response As SMSAPI_RESPONSE
    Dim bytes() As Byte
    Dim answered As Byte
    Dim lines() As String, fields() As String
    Dim i As Long, count As Long, attempt As Long, size As Long
    ClearError
    RequireConnected PROC
    Erase messages
    size = REPLY_SIZE
    For attempt = 1 To 2
        Prepare response, bytes, size
        answered = smsapi_getinbox(mNetwork, mAccount, lastId, response)
        If answered = 0 Or response.result_code <> SMSAPI_ERR_BUFFER_TOO_SMALL Then Exit For
        size = response.buffer_size
    Next attempt
    lines = Listing(PROC, Outcome(PROC, answered, response, bytes, False), "INBOX")
    count = UBound(lines)
    If count > 0 Then ReDim messages(0 To count - 1)
    For i = 1 To UBound(lines)
        fields = Split(lines(i), "|")
        If UBound(fields) <> 5 Then Refusal PROC, lines(i), False
        With messages(i - 1)
            .Id = NumberField(PROC, fields(0))
            .FromNumber = fields(1)
            .Text = PercentDecoded(fields(2))
            .ReceivedAt = GatewayTime(PROC, fields(3))
            .ToNumber = fields(4)
            .ReplyTo = fields(5)
        End With
    Next i
    SmsInbox = count
End Function

' send_time for a local date and time, YYYYMMDDHHMMSS whatever the locale.
Public Function SmsSendTime(ByVal when As Date) As String
    SmsSendTime = Format$(Year(when), "0000") & Format$(Month(when), "00") & Format$(Day(when), "00") & _
                  Format$(Hour(when), "00") & Format$(Minute(when), "00") & Format$(Second(when), "00")
End Function

' How many parts text takes and in which alphabet, counted on its ANSI bytes
' (as they go into the record) as the gateway and qlgate send --dry-run count
' them: valid UTF-8 as it stands, any other byte as its Windows-1252
' character. A two-septet character is never split across two parts.
Public Function SmsCountParts(ByVal text As String) As SmsParts
    Dim bytes() As Byte
    Dim chars() As Long
    Dim count As Long, at As Long, size As Long, used As Long, i As Long, c As Long
    Dim gsm As Boolean
    Dim result As SmsParts
    bytes = StrConv(text, vbFromUnicode)
    If Len(text) > 0 Then ReDim chars(0 To UBound(bytes))
    Do While at <= UBound(bytes)
        size = Utf8Sequence(bytes, at, c)
        If size = 0 Then
            c = bytes(at)
            If c >= &H80 And c < &HA0 Then c = CodePointAt(CP1252_HIGH, c - &H80)
            size = 1
        End If
        chars(count) = c
        count = count + 1
        at = at + size
    Loop
    gsm = True
    For i = 0 To count - 1
        If GsmSeptets(chars(i)) = 0 Then gsm = False
    Next i
    For i = 0 To count - 1
        result.Units = result.Units + UnitsOf(chars(i), gsm)
    Next i
    If gsm Then
        result.Encoding = "GSM-7"
        result.UnitsPerPart = GSM7_SINGLE_PART
    Else
        result.Encoding = "UCS-2"
        result.UnitsPerPart = UCS2_SINGLE_PART
    End If
    If count > 0 Then result.Parts = 1
    If result.Units > result.UnitsPerPart Then
        ' Concatenated: filled part by part, a two-unit character moving on whole.
        If gsm Then result.UnitsPerPart = GSM7_CONCAT_PART Else result.UnitsPerPart = UCS2_CONCAT_PART
        For i = 0 To count - 1
            size = UnitsOf(chars(i), gsm)
            If used + size > result.UnitsPerPart Then
                result.Parts = result.Parts + 1
                used = 0
            End If
            used = used + size
        Next i
    End If
    SmsCountParts = result
End Function

' The result code of the last failure: the library's, the gateway's status
' or the platform's (0 for a field refused here).
Public Function SmsErrorCode() As Long
    SmsErrorCode = mErrorCode
End Function

' Whether the last failed send may have reached the gateway (no answer, a
' broken connection, an answer that was not HTTP): send it again with
' SmsErrorStopDupId, never with a new one.
Public Function SmsErrorMayHaveBeenSent() As Boolean
    SmsErrorMayHaveBeenSent = mMayHaveBeenSent
End Function

' The stop_dup_id of the last send or batch that failed (0 after the others).
Public Function SmsErrorStopDupId() As Long
    SmsErrorStopDupId = mStopDupId
End Function

' The length of the valid UTF-8 sequence at bytes(at), with its character in
' value; 0 when none starts there (overlong forms, surrogates and values past
' 10FFFF included).
Private Function Utf8Sequence(ByRef bytes() As Byte, ByVal at As Long, ByRef value As Long) As Long
    Dim lead As Long, length As Long, lowest As Long, i As Long
    lead = bytes(at)
    value = lead
    If lead < &H80 Then
        Utf8Sequence = 1
        Exit Function
    ElseIf lead >= &HC2 And lead <= &HDF Then
        length = 2
        value = lead And &H1F
        lowest = &H80
    ElseIf lead >= &HE0 And lead <= &HEF Then
        length = 3
        value = lead And &HF
        lowest = &H800
    ElseIf lead >= &HF0 And lead <= &HF4 Then
        length = 4
        value = lead And &H7
        lowest = &H10000
    Else
        Exit Function
    End If
    If at + length - 1 > UBound(bytes) Then Exit Function
    For i = 1 To length - 1
        If (bytes(at + i) And &HC0) <> &H80 Then Exit Function
        value = value * 64 Or (bytes(at + i) And &H3F)
    Next i
    If value < lowest Or value > &H10FFFF Or (value >= &HD800& And value <= &HDFFF&) Then Exit Function
    Utf8Sequence = length
End Function

' The index-th code point (from 0) of a table of " XXXX" entries.
Private Function CodePointAt(ByVal table As String, ByVal index As Long) As Long
    CodePointAt = CLng("&H" & Mid$(table, index * 5 + 2, 4))
End Function

' Septets of a character in GSM-7, 0 when the alphabet lacks it.
Private Function GsmSeptets(ByVal c As Long) As Long
    Dim code As String
    If c = &H1B Or c > &HFFFF& Then Exit Function
    code = " " & Right$("000" & Hex$(c), 4)
    If InStr(GSM_BASIC, code) > 0 Then
        GsmSeptets = 1
    ElseIf InStr(GSM_EXTENSION, code) > 0 Then
        GsmSeptets = 2
    End If
End Function

Private Function UnitsOf(ByVal c As Long, ByVal gsm As Boolean) As Long
    If gsm Then
        UnitsOf = GsmSeptets(c)
    ElseIf c >= &H10000 Then
        UnitsOf = 2
    Else
        UnitsOf = 1
    End If
End Function

Private Sub ClearError()
    mErrorCode = 0
    mMayHaveBeenSent = False
    mStopDupId = 0
End Sub

Private Sub RequireConnected(ByVal procName As String)
    If Not mConnected Then Fail procName, SMS_E_REFUSED, 0, "call SmsConnect first", False
End Sub

Private Sub Fail(ByVal procName As String, ByVal kind As Long, ByVal code As Long, ByVal text As String, _
                 ByVal mayHaveBeenSent As Boolean)
    mErrorCode = code
    mMayHaveBeenSent = mayHaveBeenSent
    If code <> 0 Then text = text & " (result code " & code & ")"
    If mayHaveBeenSent Then
        text = text & " The gateway may have received it: send it again with stopDupId " & mStopDupId & "."
    End If
    Err.Raise kind, SOURCE_PREFIX & procName, text
End Sub

' text with its terminating zero, refused when its ANSI bytes exceed limit.
Private Function FieldText(ByVal text As String, ByVal limit As Long, ByVal what As String, _
                           ByVal procName As String) As String
    If LenB(StrConv(text, vbFromUnicode)) > limit Then
        Fail procName, SMS_E_REFUSED, 0, what & " over " & limit & " bytes in the ANSI code page", False
    End If
    FieldText = text & vbNullChar
End Function

Private Sub Prepare(ByRef response As SMSAPI_RESPONSE, ByRef bytes() As Byte, ByVal size As Long)
    ReDim bytes(0 To size - 1)
    SmsApiUseBuffer response, bytes
    smsapi_initialize_defaults response, SMSAPI_RESPONSE_SIZE
End Sub

' The reply of a call the gateway answered with HTTP 200, else the failure.
Private Function Outcome(ByVal procName As String, ByVal answered As Byte, ByRef response As SMSAPI_RESPONSE, _
                         ByRef bytes() As Byte, ByVal isSubmission As Boolean) As String
    Dim code As Long, text As String
    code = response.result_code
    text = SmsApiResponseText(bytes)
    If answered <> 0 And code = SMSAPI_OK Then
        Outcome = text
        Exit Function
    End If
    Select Case code
    Case SMSAPI_ERR_BUFFER_TOO_SMALL
        ' The request was made: a submission may be at the gateway.
        Fail procName, SMS_E_TRANSPORT, code, "the reply did not fit (" & response.buffer_size & " bytes)", isSubmission
    Case Is < 0, SMSAPI_ERR_MESSAGE_ENCODE, SMSAPI_ERR_PROXY_TOO_LONG
        Fail procName, SMS_E_REFUSED, code, text, False
    Case Else
        Fail procName, SMS_E_TRANSPORT, code, text, isSubmission And MayHaveArrived(code, text)
    End Select
End Function

' Failures after the request went out: no answer in time, a broken or reset
' connection, an answer that was not HTTP, memory that ran out after sending.
Private Function MayHaveArrived(ByVal code As Long, ByVal text As String) As Boolean
    Select Case code
    Case 12002, 12030, 12031, 12152
        MayHaveArrived = True
    Case 14
        MayHaveArrived = InStr(text, "after the request was sent") > 0
    Case Else
        MayHaveArrived = False
    End Select
End Function

' A submission's status line (0|IN_PROGRESS|id, 1|SCHEDULED|id), else the
' gateway's refusal raised.
Private Function Submission(ByVal procName As String, ByVal reply As String, ByVal stopDupId As Long) As SmsSubmission
    Dim fields() As String
    Dim result As SmsSubmission
    fields = Split(FirstLine(reply), "|")
    If UBound(fields) = 2 Then
        If IsDigits(fields(0)) And IsDigits(fields(2)) Then
            result.BatchId = NumberField(procName, fields(2))
            result.Scheduled = (fields(0) = "1")
            result.StatusText = fields(1)
            result.StopDupId = stopDupId
            Submission = result
            Exit Function
        End If
    End If
    Refusal procName, reply, True
End Function

' The lines after a query's status line (0|REPORT|n, 0|INBOX|n), from 1.
Private Function Listing(ByVal procName As String, ByVal reply As String, ByVal kind As String) As String()
    Dim lines() As String, fields() As String
    If Len(reply) = 0 Then Refusal procName, reply, False
    If Right$(reply, 1) = vbLf Then reply = Left$(reply, Len(reply) - 1)
    lines = Split(reply, vbLf)
    fields = Split(lines(0), "|")
    If UBound(fields) <> 2 Then Refusal procName, reply, False
    If fields(1) <> kind Or Not IsDigits(fields(2)) Then Refusal procName, reply, False
    Listing = lines
End Function

' code|text raised by its kind; a reply of no known form as a gateway error
' (after a submission, one that may have been taken).
Private Sub Refusal(ByVal procName As String, ByVal reply As String, ByVal isSubmission As Boolean)
    Dim first As String
    Dim bar As Long
    first = FirstLine(reply)
    bar = InStr(first, "|")
    If bar > 1 And bar <= 10 Then
        If IsDigits(Left$(first, bar - 1)) Then
            Select Case CLng(Left$(first, bar - 1))
            Case 23
                Fail procName, SMS_E_AUTHENTICATION, 23, Mid$(first, bar + 1), False
            Case 24
                Fail procName, SMS_E_DATA, 24, Mid$(first, bar + 1), False
            Case 25
                Fail procName, SMS_E_CREDIT, 25, Mid$(first, bar + 1), False
            Case Else
                Fail procName, SMS_E_GATEWAY, CLng(Left$(first, bar - 1)), Mid$(first, bar + 1), False
            End Select
        End If
    End If
    Fail procName, SMS_E_GATEWAY, 0, "reply not understood: " & first, isSubmission
End Sub

' The number of elements of an array, 0 for one never dimensioned.
Private Function ItemCount(ByRef values() As String) As Long
    On Error Resume Next
    ItemCount = UBound(values) - LBound(values) + 1
End Function

Private Function FirstLine(ByVal text As String) As String
    Dim ends As Long
    ends = InStr(text, vbLf)
    If ends > 0 Then FirstLine = Left$(text, ends - 1) Else FirstLine = text
End Function

Private Function IsDigits(ByVal text As String) As Boolean
    IsDigits = Len(text) > 0 And Not text Like "*[!0-9]*"
End Function

' A whole number of a reply that fits a Long, else a gateway error.
Private Function NumberField(ByVal procName As String, ByVal text As String) As Long
    If IsDigits(text) And Len(text) <= 10 Then
        If CDbl(text) <= 2147483647# Then
            NumberField = CLng(text)
            Exit Function
        End If
    End If
    Fail procName, SMS_E_GATEWAY, 0, "not a number in the reply: " & text, False
End Function

' YYYY-MM-DD HH:MM:SS of a reply, read as local time.
Private Function GatewayTime(ByVal procName As String, ByVal text As String) As Date
    If Not text Like "####-##-## ##:##:##" Then Fail procName, SMS_E_GATEWAY, 0, "not a time in the reply: " & text, False
    On Error GoTo Invalid
    GatewayTime = DateSerial(CInt(Mid$(text, 1, 4)), CInt(Mid$(text, 6, 2)), CInt(Mid$(text, 9, 2))) + _
                  TimeSerial(CInt(Mid$(text, 12, 2)), CInt(Mid$(text, 15, 2)), CInt(Mid$(text, 18, 2)))
    Exit Function
Invalid:
    Fail procName, SMS_E_GATEWAY, 0, "not a time in the reply: " & text, False
End Function

' An inbox text with its %XX escapes (%, | and control bytes) undone.
Private Function PercentDecoded(ByVal text As String) As String
    Dim result As String
    Dim at As Long
    at = InStr(text, "%")
    Do While at > 0
        If Mid$(text, at + 1, 2) Like "[0-9A-Fa-f][0-9A-Fa-f]" Then
            result = result & Left$(text, at - 1) & Chr$(CLng("&H" & Mid$(text, at + 1, 2)))
            text = Mid$(text, at + 3)
        Else
            result = result & Left$(text, at)
            text = Mid$(text, at + 1)
        End If
        at = InStr(text, "%")
    Loop
    PercentDecoded = result & text
End Function
