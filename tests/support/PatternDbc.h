#pragma once

namespace q7::test {

// A small bus for q7-sim's DBC test patterns: a 20 ms message with a value
// table and a flag, a multiplexed 50 ms message with three pages, and an
// extended-id Motorola message without a cycle time.
inline constexpr const char* kPatternDbc = R"(VERSION ""
BU_: SIM
BO_ 100 Fast: 8 SIM
 SG_ Level : 0|16@1+ (0.1,0) [0|1000] "%" SIM
 SG_ Gear : 16|4@1+ (1,0) [0|0] "" SIM
 SG_ Flag : 20|1@1+ (1,0) [0|0] "" SIM
BO_ 200 Muxed: 8 SIM
 SG_ Page M : 0|8@1+ (1,0) [0|0] "" SIM
 SG_ P1 m1 : 8|16@1+ (1,0) [0|0] "" SIM
 SG_ P2 m2 : 8|16@1- (1,0) [0|0] "" SIM
 SG_ P5 m5 : 8|8@1+ (1,0) [0|0] "" SIM
BO_ 2147489620 Slow_Ext: 4 SIM
 SG_ Temp : 7|12@0- (0.5,-40) [-40|120] "degC" SIM
BA_ "GenMsgCycleTime" BO_ 100 20;
BA_ "GenMsgCycleTime" BO_ 200 50;
VAL_ 100 Gear 0 "P" 1 "R" 2 "N" ;
)";

} // namespace q7::test
